/*
 * Keeps a YAML document guarded by one recursive mutex. readFile and readString replace the root
 * node, getValue and setValue walk dotted names through nested maps, and save writes to a
 * temporary file that is renamed over the target. The mutex is recursive because locked methods
 * call one another; for example, getValue calls nodeGet, which locks again in getNode.
 * _nameNodeFunc holds the prefix of the name being read while a callback runs, so nested lookups
 * log the full dotted name.
 */
#include "shared/config/yaml_config.h"
#include "shared/logger/logger.h"
#include "shared/unique_fd.h"
#include "shared/utils.h"

#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <vector>

#define log_error_m   alog::logger().error(alog_line_location, "YamlConfig")
#define log_warn_m    alog::logger().warn(alog_line_location, "YamlConfig")
#define log_info_m    alog::logger().info(alog_line_location, "YamlConfig")
#define log_verbose_m alog::logger().verbose(alog_line_location, "YamlConfig")
#define log_debug_m   alog::logger().debug(alog_line_location, "YamlConfig")
#define log_debug2_m  alog::logger().debug2(alog_line_location, "YamlConfig")

namespace {

// Turns a dotted name into its keys, so "logger.level" gives logger and level.
std::vector<std::string> nameParts(const std::string& name)
{
    return utl::split(name, '.', false);
}

// Makes a finished rename durable; failure here does not undo the save
void syncDirectory(const std::string& filePath)
{
    // The directory is taken from the last '/'. "conf.yaml" gives ".", "/conf.yaml" gives "/", and
    // "a/b/conf.yaml" gives "a/b".
    std::string dir = ".";
    const std::string::size_type pos = filePath.rfind('/');
    if (pos == 0)
        dir = "/";
    else if (pos != std::string::npos)
        dir = filePath.substr(0, pos);

    const UniqueFd fd {::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (fd.valid())
        ::fsync(fd.get());
}

} // namespace

YamlConfig::YamlConfig()
{}

// The path is stored even when reading fails, so a later save or rereadFile uses it. The root is
// left as it was when the file cannot be opened or the parser throws. It is replaced after a
// successful parse, and also with the undefined result.
bool YamlConfig::readFile(const std::string& filePath)
{
    std::lock_guard<std::recursive_mutex> locker {_configLock};
    _filePath = filePath;

    try
    {
        // A directory opens as a stream that reads nothing: it is no file
        struct stat st;
        // errno is read only when stat failed, so ENOENT marks a file that is absent, as opposed
        // to one that exists but cannot be opened.
        const int statResult = ::stat(_filePath.c_str(), &st);
        const bool missing = (statResult != 0) && (errno == ENOENT);
        const bool directory = (statResult == 0) && S_ISDIR(st.st_mode);
        std::ifstream file;
        if (!directory)
            file.open(_filePath, std::ios::in | std::ios::binary);
        if (!file.is_open())
        {
            // A file that is not there yet (a state file before its first
            // save) is no fault: the path is kept for the save
            if (missing)
                log_debug_m << "Config file does not exist yet: " << _filePath;
            else
                log_warn_m << "Cannot open config file: " << _filePath;
            return false;
        }
        // YAML::Load throws on a syntax error, and the catch below logs it together with the file
        // path.
        YAML::Node root = YAML::Load(file);
        if (!root.IsDefined())
        {
            log_error_m << "Undefined YAML-structure for config file: " << filePath;
            _root.reset(root);
            return false;
        }
        _root.reset(root);
        return true;
    }
    catch (std::exception& e)
    {
        logYamlError(e.what(), !_filePath.empty());
    }
    catch (...)
    {
        logYamlError(nullptr, !_filePath.empty());
    }
    return false;
}

// Clears the stored path. After this, a save without a path refuses to write, and rereadFile
// returns false.
bool YamlConfig::readString(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> locker {_configLock};
    _filePath.clear();

    try
    {
        YAML::Node root = YAML::Load(text);
        if (!root.IsDefined())
        {
            log_error_m << "Undefined YAML-structure in input string";
            _root.reset(root);
            return false;
        }
        _root.reset(root);
        return true;
    }
    catch (std::exception& e)
    {
        logYamlError(e.what(), false);
    }
    catch (...)
    {
        logYamlError(nullptr, false);
    }
    return false;
}

// Rereads the stored path while holding the lock. The recursive mutex lets readFile lock it again.
bool YamlConfig::rereadFile()
{
    std::lock_guard<std::recursive_mutex> locker {_configLock};
    const std::string filePath = _filePath;
    return readFile(filePath);
}

std::string YamlConfig::filePath() const
{
    std::lock_guard<std::recursive_mutex> locker {_configLock};
    return _filePath;
}

// A non-empty filePath becomes the document's path even if the save then fails. The steps run in
// order: temporary file, emit, write, fsync, close, rename, directory fsync. A failure at any step
// before the rename unlinks the temporary file and leaves the target untouched.
bool YamlConfig::save(const std::string& filePath, YAML::EmitterStyle::value nodeStyle)
{
    if (_saveDisabled)
    {
        log_warn_m << "Save the data is disabled. File: " << this->filePath();
        return false;
    }

    std::lock_guard<std::recursive_mutex> locker {_configLock};
    if (!filePath.empty())
        _filePath = filePath;

    if (_filePath.empty())
    {
        log_error_m << "Cannot save data. Undefined file path";
        return false;
    }

    // The temporary file is made in the directory of the target, so that
    // the rename replaces the old file in one step
    std::string tmpPath = _filePath + ".tmpXXXXXX";
    // mkostemp rewrites the six X's in place, so it needs a writable, NUL-terminated copy. tmpPath
    // is then refreshed from that copy to hold the real name.
    std::vector<char> tmpl {tmpPath.begin(), tmpPath.end()};
    tmpl.push_back('\0');

    UniqueFd fd {::mkostemp(tmpl.data(), O_CLOEXEC)};
    if (!fd.valid())
    {
        log_error_m << "Cannot open temporary file " << tmpPath << " for write";
        return false;
    }
    tmpPath = tmpl.data();

    // The new file keeps the access rights of the old one
    struct stat st;
    // When the target does not exist yet, the new file keeps the 0600 mode that mkostemp gives it.
    if (::stat(_filePath.c_str(), &st) == 0)
        ::fchmod(fd.get(), st.st_mode & 07777);

    // Drops the temporary file after a failed emit or write
    auto failSave = [&](const char* what) {
        fd.reset();
        ::unlink(tmpPath.c_str());
        logYamlError(what, true);
        return false;
    };

    try
    {
        _root.SetStyle(nodeStyle);

        YAML::Emitter out;
        out << _root;
        if (!out.good())
            throw YAML::EmitterException(out.GetLastError());

        bool written = fd.writeAll(out.c_str(), out.size());
        // A final newline is added when the emitted text lacks one. An empty output gets none.
        if (written && out.size() != 0 && out.c_str()[out.size() - 1] != '\n')
            written = fd.writeAll("\n", 1);
        if (written)
            written = (::fsync(fd.get()) == 0);

        // The result of close is checked as well, because a write error can be reported only at
        // close.
        const bool closed = fd.close();

        if (!written || !closed)
        {
            log_error_m << "Failed write temporary file " << tmpPath;
            ::unlink(tmpPath.c_str());
            return false;
        }
    }
    catch (std::exception& e)
    {
        return failSave(e.what());
    }
    catch (...)
    {
        return failSave(nullptr);
    }

    // If the rename fails, the target keeps its old content and the temporary file is removed.
    if (::rename(tmpPath.c_str(), _filePath.c_str()) != 0)
    {
        log_error_m << "Failed rename temporary file " << tmpPath << " to " << _filePath;
        ::unlink(tmpPath.c_str());
        return false;
    }
    syncDirectory(_filePath);
    return true;
}

// A name without a dot removes a top-level key. Otherwise the parent path is looked up and its
// last key removed, so "a.b.c" removes c from the node at a.b. A missing parent gives false, but a
// missing last key still gives true.
bool YamlConfig::remove(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> locker {_configLock};
    try
    {
        const std::string::size_type pos = name.rfind('.');
        if (pos == std::string::npos)
        {
            _root.remove(name);
            return true;
        }
        YAML::Node parent = getNode(_root, name.substr(0, pos));
        if (emptyNode(parent))
            return false;

        parent.remove(name.substr(pos + 1));
        return true;
    }
    catch (std::exception& e)
    {
        logYamlError(e.what(), !_filePath.empty());
    }
    catch (...)
    {
        logYamlError(nullptr, !_filePath.empty());
    }
    return false;
}

YAML::Node YamlConfig::getNode(const std::string& name) const
{
    std::lock_guard<std::recursive_mutex> locker {_configLock};
    return getNode(_root, name);
}

// Each part must name a key of a map. A scalar, a sequence, null or a missing key on the way gives
// an empty node; for example, "a.b" over {a: 5} stops at a because 5 is not a map. A null value
// found at the end is also returned as empty.
YAML::Node YamlConfig::getNode(const YAML::Node& baseNode, const std::string& name) const
{
    const std::vector<std::string> parts = nameParts(name);
    if (parts.empty())
        return YAML::Node();

    std::lock_guard<std::recursive_mutex> locker {_configLock};
    try
    {
        // Nodes are handles: reset() moves the handle, assignment would
        // change the document
        YAML::Node node;
        node.reset(baseNode);
        for (const std::string& part : parts)
        {
            if (emptyNode(node) || !node.IsMap())
                return YAML::Node();

            // A missing key gives an invalid node that cannot be kept
            const YAML::Node& cnode = node;
            const YAML::Node child = cnode[part];
            if (!child.IsDefined())
                return YAML::Node();
            node.reset(child);
        }
        if (emptyNode(node))
            return YAML::Node();
        return node;
    }
    catch (std::exception& e)
    {
        logGetFailed(_nameNodeFunc + name, e.what());
    }
    catch (...)
    {
        logGetFailed(_nameNodeFunc + name, "Unknown error");
    }
    // The prefix is cleared after a failure, so a callback's prefix does not stay in later names.
    _nameNodeFunc.clear();
    return YAML::Node();
}

// _nameNodeFunc is printed before the name, so a warning raised inside a getValue callback shows
// the full dotted path.
YAML::Node YamlConfig::nodeGet(const YAML::Node& baseNode, const std::string& name,
                               bool logWarn) const
{
    YAML::Node node = getNode(baseNode, name);
    if (emptyNode(node) && logWarn)
        log_warn_m << "Parameter '" << _nameNodeFunc << name << "' is undefined"
                   << ". Config file: " << _filePath;
    return node;
}

// Walks the path with the non-const operator[]. A scalar or sequence met before the last part is
// removed and taken again, so setting "a.b" over {a: 5} makes a a map that holds b. Whatever sits
// at the last part is left for the caller to overwrite.
bool YamlConfig::nodeSet(YAML::Node& baseNode, const std::string& name, YAML::Node& result)
{
    try
    {
        const std::vector<std::string> parts = nameParts(name);

        // A default-constructed node has no storage yet: give it one, so that
        // the handles taken below refer into the document
        baseNode.SetStyle(baseNode.Style());

        YAML::Node node;
        node.reset(baseNode);
        for (size_t i = 0; i < parts.size(); ++i)
        {
            const std::string& part = parts[i];
            YAML::Node child = node[part];
            if (child.IsDefined() && !child.IsMap() && (i + 1) < parts.size())
            {
                node.remove(part);
                child.reset(node[part]);
            }
            node.reset(child);
        }
        result.reset(node);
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

// While func runs, _nameNodeFunc holds "name.", so lookups func makes relative to the node log the
// full path. The prefix is cleared on return and after an exception.
bool YamlConfig::getValue(const std::string& name, Func func, bool logWarn)
{
    std::lock_guard<std::recursive_mutex> locker {_configLock};
    try
    {
        YAML::Node node = nodeGet(_root, name, logWarn);
        if (emptyNode(node))
            return false;

        _nameNodeFunc = name + ".";
        const bool res = func(this, node, logWarn);
        _nameNodeFunc.clear();
        return res;
    }
    catch (std::exception& e)
    {
        logGetFailed(name, e.what());
    }
    catch (...)
    {
        logGetFailed(name, "Unknown error");
    }
    _nameNodeFunc.clear();
    return false;
}

// Creates the path with nodeSet and hands the resulting node to func to fill; func receives false
// as its warning flag. _readOnly is atomic, so it is checked before taking the lock.
bool YamlConfig::setValue(const std::string& name, Func func)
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
        if (!nodeSet(_root, name, node))
            return false;

        _nameNodeFunc = name + ".";
        const bool res = func(this, node, false);
        _nameNodeFunc.clear();
        return res;
    }
    catch (std::exception& e)
    {
        logSetFailed(name, e.what());
    }
    catch (...)
    {
        logSetFailed(name, "Unknown error");
    }
    _nameNodeFunc.clear();
    return false;
}

void YamlConfig::logNotScalar(const std::string& name) const
{
    log_warn_m << "Parameter " << name << " is not scalar type";
}

void YamlConfig::logNotSequence(const std::string& name) const
{
    log_warn_m << "Parameter " << name << " is not sequence type";
}

void YamlConfig::logNotScalarElements(const std::string& name) const
{
    log_warn_m << "Parameter " << name << ". The elements of sequence are not a scalar type";
}

void YamlConfig::logReadOnly(const std::string& name) const
{
    log_warn_m << "Failed to set parameter: " << name << ". Config data is read only";
}

void YamlConfig::logGetFailed(const std::string& name, const char* detail) const
{
    log_error_m << "Yaml error"
                << ". Failed to get parameter: " << name << ". Detail: " << detail
                << ". File: " << _filePath;
}

void YamlConfig::logSetFailed(const std::string& name, const char* detail) const
{
    log_error_m << "Yaml error"
                << ". Failed to set parameter: " << name << ". Detail: " << detail
                << ". File: " << _filePath;
}

void YamlConfig::logYamlError(const char* what, bool withFile) const
{
    alog::Line line = log_error_m << "YAML error. Detail: " << (what ? what : "Unknown error");
    if (withFile)
        line << ". File: " << _filePath;
}
