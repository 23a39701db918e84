/*
 * Declares a YAML document that is read from a file or a string and addressed by dotted names.
 * Typed get and set templates convert values through ProxyStdString, so QString values are stored
 * as UTF-8 std::string scalars. Each access takes one recursive mutex, and YamlConfigLock holds it
 * across several calls so a group of reads or writes sees one state. The read-only and
 * save-disabled flags are atomics that setters and save check before locking.
 */
#pragma once

// YAML document with access by dotted names ("logger.level")

#include "shared/defmac.h"

#include <QString>
#include <QVector>
#include <yaml-cpp/yaml.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

// Type in which a value is read and written as a YAML scalar
template<typename T>
struct ProxyStdString
{
    // The generic proxy stores T as itself, so T must be a type that yaml-cpp's as<T>() and node
    // assignment accept.
    typedef T Type;
    static T getter(const Type& v) { return v; }
    static Type setter(const T& v) { return v; }
};

template<>
struct ProxyStdString<QString>
{
    typedef std::string Type;
    // The scalar is read as UTF-8 using its byte length, and the setter writes UTF-8 back, so
    // non-ASCII text round-trips.
    static QString getter(const Type& v) { return QString::fromUtf8(v.c_str(), int(v.size())); }
    static Type setter(const QString& v) { return v.toUtf8().toStdString(); }
};

class YamlConfig
{
public:
    // Callback of getValue/setValue: the document, the node found or
    // created, the warning flag; returns success
    typedef std::function<bool(YamlConfig*, YAML::Node&, bool)> Func;

    YamlConfig();
    DISABLE_DEFAULT_COPY(YamlConfig)

    bool readFile(const std::string& filePath);
    bool readString(const std::string& text);
    bool rereadFile();

    // The read-only flag blocks only the setValue forms. remove and the readers can still change
    // the document.
    bool readOnly() const { return _readOnly; }
    void setReadOnly(bool val) { _readOnly = val; }

    // When save is disabled, save logs a warning and returns false. The document in memory can
    // still change.
    bool saveDisabled() const { return _saveDisabled; }
    void setSaveDisabled(bool val) { _saveDisabled = val; }

    // Atomic save through a temporary file in the same directory. An empty
    // filePath saves to the document's own file.
    bool save(const std::string& filePath = std::string(),
              YAML::EmitterStyle::value nodeStyle = YAML::EmitterStyle::Default);

    std::string filePath() const;

    bool remove(const std::string& name);

    // Node at 'name', or an empty (null) node
    YAML::Node getNode(const std::string& name) const;
    // This form starts the walk at baseNode, which lets a getValue callback look up names under
    // the node it was given.
    YAML::Node getNode(const YAML::Node& baseNode, const std::string& name) const;

    bool getValue(const std::string& name, Func func, bool logWarn = true);
    bool setValue(const std::string& name, Func func);

    // The enable_if keeps these templates from taking a callable, so getValue(name, lambda) picks
    // the Func overload.
    template<typename T, typename = std::enable_if_t<!std::is_convertible<T, Func>::value>>
    bool getValue(const YAML::Node& baseNode, const std::string& name, T& value,
                  bool logWarn = true) const;

    template<typename T, typename = std::enable_if_t<!std::is_convertible<T, Func>::value>>
    bool getValue(const std::string& name, T& value, bool logWarn = true) const
    {
        std::lock_guard<std::recursive_mutex> locker {_configLock};
        return getValue(_root, name, value, logWarn);
    }

    // A QVector<T> argument is routed to getValueVect, which reads a YAML sequence rather than a
    // scalar. Being more specialized, this overload wins over the scalar template.
    template<typename T>
    bool getValue(const std::string& name, QVector<T>& value, bool logWarn = true) const
    {
        std::lock_guard<std::recursive_mutex> locker {_configLock};
        return getValueVect(_root, name, value, logWarn);
    }

    template<typename T>
    bool setValue(YAML::Node& baseNode, const std::string& name, const T& value);

    template<typename T, typename = std::enable_if_t<!std::is_convertible<T, Func>::value>>
    bool setValue(const std::string& name, const T& value)
    {
        if (_readOnly)
        {
            logReadOnly(name);
            return false;
        }
        std::lock_guard<std::recursive_mutex> locker {_configLock};
        return setValue(_root, name, value);
    }

    // Sequence of scalars into a vector type T (such as QVector<QString>)
    template<typename T>
    bool getValueVect(const YAML::Node& baseNode, const std::string& name, T& value,
                      bool logWarn = true) const;

private:
    // Lookup that writes the "undefined" warning
    YAML::Node nodeGet(const YAML::Node& baseNode, const std::string& name, bool logWarn) const;

    // Lookup that creates the path; false when the walk failed
    bool nodeSet(YAML::Node& baseNode, const std::string& name, YAML::Node& result);

    // A missing key and an explicit null are both treated as absent, so "key: ~" reads as
    // undefined.
    static bool emptyNode(const YAML::Node& node) { return (!node.IsDefined() || node.IsNull()); }

    void logNotScalar(const std::string& name) const;
    void logNotSequence(const std::string& name) const;
    void logNotScalarElements(const std::string& name) const;
    void logReadOnly(const std::string& name) const;
    void logGetFailed(const std::string& name, const char* detail) const;
    void logSetFailed(const std::string& name, const char* detail) const;

    // "YAML error" line; a null 'what' is an unknown error, 'withFile'
    // appends the document's file path
    void logYamlError(const char* what, bool withFile) const;

private:
    std::atomic<bool> _readOnly {false};
    std::atomic<bool> _saveDisabled {false};
    // Target of save() when it gets no path, and the file reread by rereadFile(). It is empty
    // after readString.
    std::string _filePath;
    YAML::Node _root;
    mutable std::recursive_mutex _configLock;
    // Holds "name." while a Func callback runs. It is mutable so that const getters can clear it
    // after a failure.
    mutable std::string _nameNodeFunc;

    // The friend declaration lets YamlConfigLock take the private mutex.
    friend class YamlConfigLock;
};

// Holds the document's lock over several operations
class YamlConfigLock
{
public:
    // Locks in the constructor and unlocks in the destructor. Because the mutex is recursive, the
    // config's own methods can still be called while it is held.
    explicit YamlConfigLock(const YamlConfig& config) : _configLock(&config._configLock)
    {
        _configLock->lock();
    }
    ~YamlConfigLock() { _configLock->unlock(); }

    DISABLE_DEFAULT_CONSTRUCT(YamlConfigLock)

private:
    std::recursive_mutex* _configLock;
};

//------------------------------ Implementation ------------------------------

template<typename T, typename>
bool YamlConfig::getValue(const YAML::Node& baseNode, const std::string& name, T& value,
                          bool logWarn) const
{
    // Returns false and leaves value unchanged when the node is absent or not a scalar. It does
    // the same when the scalar does not convert: as<Type>() throws, for example for "abc" read
    // into int, and the catch logs it.
    std::lock_guard<std::recursive_mutex> locker {_configLock};
    try
    {
        YAML::Node node = nodeGet(baseNode, name, logWarn);
        if (emptyNode(node))
            return false;

        if (!node.IsScalar())
        {
            if (logWarn)
                logNotScalar(_nameNodeFunc + name);
            return false;
        }
        typedef typename ProxyStdString<T>::Type Type;
        T v = ProxyStdString<T>::getter(node.as<Type>());
        value = v;
        return true;
    }
    catch (std::exception& e)
    {
        logGetFailed(_nameNodeFunc + name, e.what());
    }
    catch (...)
    {
        logGetFailed(_nameNodeFunc + name, "Unknown error");
    }
    _nameNodeFunc.clear();
    return false;
}

template<typename T>
bool YamlConfig::setValue(YAML::Node& baseNode, const std::string& name, const T& value)
{
    if (_readOnly)
    {
        logReadOnly(name);
        return false;
    }
    std::lock_guard<std::recursive_mutex> locker {_configLock};
    try
    {
        YAML::Node node;
        if (!nodeSet(baseNode, name, node))
            return false;

        // Assigning through the handle writes the value into the document at the node that nodeSet
        // reached.
        node = ProxyStdString<T>::setter(value);
        return true;
    }
    catch (std::exception& e)
    {
        logSetFailed(_nameNodeFunc + name, e.what());
    }
    catch (...)
    {
        logSetFailed(_nameNodeFunc + name, "Unknown error");
    }
    _nameNodeFunc.clear();
    return false;
}

template<typename T>
bool YamlConfig::getValueVect(const YAML::Node& baseNode, const std::string& name, T& value,
                              bool logWarn) const
{
    std::lock_guard<std::recursive_mutex> locker {_configLock};
    try
    {
        YAML::Node node = nodeGet(baseNode, name, logWarn);
        if (emptyNode(node))
            return false;

        if (!node.IsSequence())
        {
            if (logWarn)
                logNotSequence(name);
            return false;
        }

        // T must provide value_type and push_back, as QVector does. Each element converts through
        // the same proxy as a single scalar.
        typedef typename T::value_type ValueType;
        typedef typename ProxyStdString<ValueType>::Type Type;
        T v;
        for (const YAML::Node& item : node)
        {
            if (!item.IsScalar())
            {
                if (logWarn)
                    logNotScalarElements(name);
                return false;
            }
            v.push_back(ProxyStdString<ValueType>::getter(item.as<Type>()));
        }
        // value is swapped in only after every element has converted, so a failed read leaves it
        // unchanged.
        std::swap(value, v);
        return true;
    }
    catch (std::exception& e)
    {
        logGetFailed(_nameNodeFunc + name, e.what());
    }
    catch (...)
    {
        logGetFailed(_nameNodeFunc + name, "Unknown error");
    }
    _nameNodeFunc.clear();
    return false;
}
