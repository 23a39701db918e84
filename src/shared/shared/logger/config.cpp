/*
 * Turns a YAML log configuration into filter and saver objects for the global logger, and can
 * print the logger's current setup. loadSavers loads the file and builds every entry of 'filters'
 * with createFilter into a FilterList. It then builds every entry of 'savers' with createSaver,
 * which resolves each saver's filter names against that list, so filters must be loaded first. The
 * single-argument loadSavers hands the savers to logger() only when the whole load succeeded. The
 * reading helpers treat a missing key as keep-the-default and a wrongly typed one as
 * std::logic_error, which the load functions catch and log.
 */
#include "shared/logger/config.h"
#include "shared/logger/logger.h"

#include <cstdlib>
#include <set>
#include <stdexcept>
#include <vector>

// Messages of this file are logged under the module name LogConfig.
#define log_error_m   alog::logger().error(alog_line_location, "LogConfig")
#define log_warn_m    alog::logger().warn(alog_line_location, "LogConfig")
#define log_info_m    alog::logger().info(alog_line_location, "LogConfig")
#define log_verbose_m alog::logger().verbose(alog_line_location, "LogConfig")
#define log_debug_m   alog::logger().debug(alog_line_location, "LogConfig")
#define log_debug2_m  alog::logger().debug2(alog_line_location, "LogConfig")

namespace alog {

namespace {

// Present key: checks that it is not null and has the expected kind
void checkKind(const YAML::Node& node, const char* nodeName, const std::string& key,
               YAML::NodeType::value expected)
{
    // Called only for keys that are present: an explicit null, or a node of another kind, throws
    // std::logic_error naming the node and the key.
    if (node.IsNull())
        throw std::logic_error(std::string("For ") + nodeName + "-node a field '" + key
                               + "' can not be null");
    if (node.Type() != expected)
        throw std::logic_error(std::string("For ") + nodeName + "-node a field '" + key
                               + "' must have type '" + yamlTypeName(expected) + "'");
}

// Scalar value of a key, 'def' when the key is absent
template<typename T>
bool readScalar(const YAML::Node& parent, const char* nodeName, const char* key, T& value)
{
    // An absent key leaves value untouched and returns false, so callers set defaults beforehand
    // and can tell an explicit value from a default; a present value that as<T> cannot convert
    // throws from yaml-cpp.
    const YAML::Node node = parent[key];
    if (!node.IsDefined())
        return false;
    checkKind(node, nodeName, key, YAML::NodeType::Scalar);
    value = node.as<T>();
    return true;
}

// Sequence node of a key, an undefined node when the key is absent
YAML::Node readSequence(const YAML::Node& parent, const char* nodeName, const char* key)
{
    const YAML::Node node = parent[key];
    if (node.IsDefined())
        checkKind(node, nodeName, key, YAML::NodeType::Sequence);
    return node;
}

// Errors are reported as coming from a filter-node whatever the caller; an absent key gives an
// empty set, and duplicates collapse.
std::set<std::string> readStringSet(const YAML::Node& parent, const char* key)
{
    std::set<std::string> result;
    const YAML::Node node = readSequence(parent, "filter", key);
    if (node.IsDefined())
        for (const YAML::Node& item : node)
            result.insert(item.as<std::string>());
    return result;
}

std::string boolText(bool val)
{
    return val ? "true" : "false";
}

// Each item is followed by a comma, e.g. {a, b} gives '[ a, b, ]; '.
std::string listText(const std::set<std::string>& items)
{
    std::string s = "[ ";
    for (const std::string& item : items)
        s += item + ", ";
    return s + "]; ";
}

} // namespace

// Kinds other than the three listed, including Null, are named Undefined.
std::string yamlTypeName(YAML::NodeType::value type)
{
    switch (type)
    {
        case YAML::NodeType::Scalar:
            return "Scalar";
        case YAML::NodeType::Sequence:
            return "Sequence";
        case YAML::NodeType::Map:
            return "Map";
        default:
            return "Undefined";
    }
}

FilterPtr createFilter(const YAML::Node& node)
{
    const char* kind = "filter";

    std::string name;
    readScalar(node, kind, "name", name);
    // A missing name keeps the empty default, so it fails here as well.
    if (name.empty())
        throw std::logic_error("In a filter-node a field 'name' can not be empty");

    std::string type;
    readScalar(node, kind, "type", type);
    // The type picks the concrete filter class below; any other value, including a missing type,
    // is rejected.
    if (type != "module_name" && type != "log_level" && type != "func_name" && type != "file_name"
        && type != "thread_id")
        throw std::logic_error(
            "In a filter-node a field 'type' can take one of the following values: "
            "module_name, log_level, func_name, file_name, thread_id. Current value: "
            + type);

    std::string mode = "include";
    readScalar(node, kind, "mode", mode);
    if (mode != "include" && mode != "exclude")
        throw std::logic_error(
            "In a filter-node a field 'mode' can take the values: 'include' or 'exclude'");

    // Every optional field is read whatever the type, so a wrongly typed field throws even when
    // this type does not use it; absent fields keep these defaults.
    bool filteringErrors = false;
    bool followThreadContext = false;
    bool filteringNoNameModules = false;
    std::string level = "info";
    readScalar(node, kind, "filtering_errors", filteringErrors);
    readScalar(node, kind, "follow_thread_context", followThreadContext);
    readScalar(node, kind, "filtering_noname_modules", filteringNoNameModules);
    readScalar(node, kind, "level", level);

    // All three lists and threads are read for every type, but only the one matching the type is
    // used below.
    const std::set<std::string> modules = readStringSet(node, "modules");
    const std::set<std::string> functions = readStringSet(node, "functions");
    const std::set<std::string> files = readStringSet(node, "files");

    std::set<long> threads;
    const YAML::Node threadsNode = readSequence(node, kind, "threads");
    if (threadsNode.IsDefined())
        for (const YAML::Node& item : threadsNode)
            threads.insert(item.as<long>());

    FilterPtr filter;
    if (type == "module_name")
    {
        // f stays typed for the kind-specific setters, while filter holds the same object for the
        // common settings applied after the branches.
        FilterModule* f = new FilterModule;
        filter = FilterPtr(f);
        f->setFilteringNoNameModules(filteringNoNameModules);
        for (const std::string& m : modules)
            f->addModule(m);
    }
    else if (type == "log_level")
    {
        FilterLevel* f = new FilterLevel;
        filter = FilterPtr(f);
        f->setFilteringNoNameModules(filteringNoNameModules);
        f->setLevel(levelFromString(level));
        for (const std::string& m : modules)
            f->addModule(m);
    }
    else if (type == "func_name")
    {
        FilterFunc* f = new FilterFunc;
        filter = FilterPtr(f);
        for (const std::string& fn : functions)
            f->addFunc(fn);
    }
    else if (type == "file_name")
    {
        FilterFile* f = new FilterFile;
        filter = FilterPtr(f);
        for (const std::string& fl : files)
            f->addFile(fl);
    }
    else
    {
        // Every type other than the four above was rejected earlier, so this branch is thread_id.
        FilterThread* f = new FilterThread;
        filter = FilterPtr(f);
        for (long t : threads)
            f->addThread(t);
    }

    filter->setName(name);
    filter->setMode((mode == "include") ? Filter::Mode::Include : Filter::Mode::Exclude);
    filter->setFilteringErrors(filteringErrors);
    filter->setFollowThreadContext(followThreadContext);
    return filter;
}

SaverPtr createSaver(const YAML::Node& node, const FilterList& filters)
{
    const char* kind = "saver";

    std::string name;
    readScalar(node, kind, "name", name);
    if (name.empty())
        throw std::logic_error("In a saver-node a field 'name' can not be empty");

    bool active = true;
    // active is applied only when present, so an absent key leaves the saver's own default rather
    // than this local true.
    const bool hasActive = readScalar(node, kind, "active", active);

    std::string level = "info";
    readScalar(node, kind, "level", level);

    int maxLineSize = -1;
    const bool hasMaxLineSize = readScalar(node, kind, "max_line_size", maxLineSize);

    std::string file;
    readScalar(node, kind, "file", file);
    if (file.empty())
        throw std::logic_error("In a saver-node a field 'file' can not be empty");

    // A leading '~' becomes HOME, and then every backslash in the whole path becomes '/':
    // '~/log/app.log' with HOME '/h' gives '/h/log/app.log'.
    if (file[0] == '~')
    {
        // Without HOME the path stays as it is
        if (const char* home = getenv("HOME"))
        {
            file.replace(0, 1, home);
            for (char& c : file)
                if (c == '\\')
                    c = '/';
        }
    }

    bool isContinue = true;
    readScalar(node, kind, "continue", isContinue);

    std::vector<std::string> filterNames;
    const YAML::Node filtersNode = readSequence(node, kind, "filters");
    if (filtersNode.IsDefined())
        for (const YAML::Node& item : filtersNode)
            filterNames.push_back(item.as<std::string>());

    SaverPtr saver {new SaverFile(name, file, levelFromString(level), isContinue)};
    if (hasActive)
        saver->setActive(active);
    // max_line_size is applied only when given and not negative; otherwise the saver keeps its
    // default.
    if (hasMaxLineSize && maxLineSize >= 0)
        saver->setMaxLineSize(maxLineSize);

    for (const std::string& filterName : filterNames)
    {
        // Filters are looked up by name in the list built from the same file, and a single unknown
        // name throws, failing the whole load. A found filter is the list's own object, wrapped in
        // a new FilterPtr for the saver.
        lst::FindResult fr = filters.findRef(filterName);
        if (fr.failed())
            throw std::logic_error("For a saver-node impossible to assign filter with name '"
                                   + filterName + "'. Filter not found.");
        saver->addFilter(FilterPtr(filters.item(fr.index())));
    }
    return saver;
}

bool loadFilters(const YAML::Node& filtersNode, FilterList& filters)
{
    // A missing or null filters key is not an error here: false is returned and the list is left
    // unchanged.
    if (!filtersNode.IsDefined() || filtersNode.IsNull())
        return false;
    try
    {
        if (!filtersNode.IsSequence())
            throw std::logic_error("Filters-node must have sequence type");

        for (const YAML::Node& node : filtersNode)
        {
            FilterPtr filter = createFilter(node);
            filters.add(filter.detach());
        }
        return true;
    }
    catch (YAML::ParserException& e)
    {
        // Any failure empties the list, so filters built before the faulty entry are dropped too.
        filters.clear();
        log_error_m << "YAML error. Detail: " << e.what();
    }
    catch (std::exception& e)
    {
        filters.clear();
        log_error_m << "Configuration error. Detail: " << e.what();
    }
    catch (...)
    {
        filters.clear();
        log_error_m << "Unknown error";
    }
    return false;
}

bool loadSavers(const std::string& confFile, SaverList& savers)
{
    try
    {
        const YAML::Node doc = YAML::LoadFile(confFile);

        FilterList filters;
        // The result is not checked: after a failed filter load the list is empty, so any saver
        // that names a filter then throws in createSaver.
        loadFilters(doc["filters"], filters);

        const YAML::Node saversNode = doc["savers"];
        // A missing savers key is a successful load with no savers.
        if (saversNode.IsDefined())
        {
            if (!saversNode.IsSequence())
                throw std::logic_error("Savers-node must have sequence type");

            for (const YAML::Node& node : saversNode)
            {
                SaverPtr saver = createSaver(node, filters);
                // Savers reach the caller's list one by one, so after an error the ones built
                // before it remain in savers even though false is returned.
                savers.add(saver.detach());
            }
        }
        return true;
    }
    catch (YAML::ParserException& e)
    {
        log_error_m << "YAML error. Detail: " << e.what() << ". Config file: " << confFile;
    }
    catch (std::exception& e)
    {
        log_error_m << "Configuration error. Detail: " << e.what() << ". Config file: " << confFile;
    }
    catch (...)
    {
        log_error_m << "Unknown error"
                    << ". Config file: " << confFile;
    }
    return false;
}

bool loadSavers(const std::string& confFile)
{
    SaverList savers;
    // The local list collects the savers first, so the logger receives none of them unless the
    // file loaded without error.
    if (!loadSavers(confFile, savers))
        return false;

    for (Saver* saver : savers)
        logger().addSaver(SaverPtr(saver));
    return true;
}

void printSaversInfo()
{
    SaverList savers = logger().savers();
    std::vector<FilterPtr> filters;
    std::set<std::string> filterNames;

    log_info_m << "---";
    for (Saver* saver : savers)
    {
        std::string filtersText = "[ ";
        FilterList saverFilters = saver->filters();
        for (Filter* filter : saverFilters)
        {
            filtersText += (filter->name().empty() ? std::string("''") : filter->name()) + ", ";
            // Filters are collected once each by name, in first-seen order, so a filter shared by
            // several savers is described once; among distinct filters with the same name only the
            // first is listed.
            if (filterNames.insert(filter->name()).second)
                filters.push_back(FilterPtr(filter));
        }
        filtersText += "]; ";

        std::string fileText;
        if (const SaverFile* saverFile = dynamic_cast<const SaverFile*>(saver))
            fileText = "file: " + saverFile->filePath();

        log_info_m << "Saver : "
                   << "name: " << saver->name() << "; "
                   << "active: " << boolText(saver->active()) << "; "
                   << "level: " << levelToString(saver->level()) << "; "
                   << "max_line_size: " << saver->maxLineSize() << "; "
                   << "filters: " << filtersText << fileText;
    }

    for (const FilterPtr& filter : filters)
    {
        std::string kindText;
        // Kinds are tested in this order, and a filter matching none of them is printed with only
        // its common fields.
        if (const FilterLevel* f = dynamic_cast<const FilterLevel*>(filter.get()))
        {
            kindText =
                "type: log_level"
                "; level: "
                + levelToString(f->leve()) + "; ";
        }
        else if (const FilterModule* f = dynamic_cast<const FilterModule*>(filter.get()))
        {
            kindText =
                "type: module_name"
                "; filtering_noname_modules: "
                + boolText(f->filteringNoNameModules()) + "; modules: " + listText(f->modules());
        }
        else if (const FilterFunc* f = dynamic_cast<const FilterFunc*>(filter.get()))
        {
            kindText =
                "type: func_name"
                "; functions: "
                + listText(f->funcs());
        }
        else if (const FilterFile* f = dynamic_cast<const FilterFile*>(filter.get()))
        {
            kindText =
                "type: file_name"
                "; files: "
                + listText(f->files());
        }
        else if (const FilterThread* f = dynamic_cast<const FilterThread*>(filter.get()))
        {
            kindText = "type: thread_id; threads: [ ";
            for (int32_t t : f->threads())
                kindText += std::to_string(t) + ", ";
            kindText += "]; ";
        }

        log_info_m << "Filter : "
                   << "name: " << filter->name() << "; mode: "
                   << ((filter->mode() == Filter::Mode::Include) ? "include" : "exclude")
                   << "; filtering_errors: " << boolText(filter->filteringErrors())
                   << "; follow_thread_context: " << boolText(filter->followThreadContext()) << "; "
                   << kindText;
    }
    log_info_m << "...";
}

} // namespace alog
