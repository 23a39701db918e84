#pragma once

// Configuration directory, the process-wide configuration documents and
// path helpers

#include "shared/config/yaml_config.h"

#include <QHostAddress>
#include <QString>

#ifndef CONFIG_DIR
#define CONFIG_DIR "/etc/velmara"
#endif

namespace config {

// The configuration directory: CONFIG_DIR, or the directory named by the
// environment variable VELMARA_CONFIG_DIR when it is set and not empty
QString dir();

// dir() + "/" + configFile
QString path(const QString& configFile);

// The main configuration document
YamlConfig& base();

// The state document
YamlConfig& state();

// Path of an existing file or directory relative to the program's directory
// ("../" or "../../../"), or a null string
QString getFilePath(const QString& partFilePath);

// Absolute path of an existing directory relative to the program's
// directory, or a null string
QString getDirPath(const QString& partDirPath);

// Expands a leading "ProgramData" or "~"; backslashes of an expanded path
// become slashes
void dirExpansion(QString& filePath);

// Reads the address setting confHostStr from base(); "localhost" and "any"
// give the IPv4 loopback and any addresses
bool readHostAddress(const QString& confHostStr, QHostAddress& hostAddress);

} // namespace config
