#pragma once

// Logger configuration file: extra file savers and their filters (YAML with
// top-level 'filters' and 'savers' sequences)

#include "shared/logger/filter.h"
#include "shared/logger/saver.h"

#include <yaml-cpp/yaml.h>
#include <string>

namespace alog {

// Loads the file and adds its savers to the logger (replacing savers of the
// same name); on failure no saver of the file is added
bool loadSavers(const std::string& confFile);

// Reads the file and appends its savers to 'savers'
bool loadSavers(const std::string& confFile, SaverList& savers);

// Builds the filters of a 'filters' node
bool loadFilters(const YAML::Node& filtersNode, FilterList& filters);

// One filter from its mapping; throws std::logic_error on a bad mapping
FilterPtr createFilter(const YAML::Node& filterNode);

// One file saver from its mapping, filters taken from the list;
// throws std::logic_error on a bad mapping
SaverPtr createSaver(const YAML::Node& saverNode, const FilterList& filters);

// Logs a summary of the logger's savers and their filters
void printSaversInfo();

// "Scalar", "Sequence", "Map", or "Undefined"
std::string yamlTypeName(YAML::NodeType::value type);

} // namespace alog
