/*
 * Locates the configuration directory and files relative to the program, and hands out the two
 * process-wide YamlConfig documents, kept apart by the singleton indexes 0 and 1. dir() passes the
 * chosen directory through dirExpansion, so an environment value "~/cfg" becomes the home path
 * plus "/cfg".
 */
#include "shared/qt/config/config.h"
#include "shared/safe_singleton.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace config {

QString dir()
{
    // VELMARA_CONFIG_DIR moves the directory (a second instance, the tests)
    QString configDir = qEnvironmentVariable("VELMARA_CONFIG_DIR");
    if (configDir.isEmpty())
        configDir = CONFIG_DIR;
    dirExpansion(configDir);
    return configDir;
}

QString path(const QString& configFile)
{
    return dir() + "/" + configFile;
}

YamlConfig& base()
{
    return safe_singleton<YamlConfig, 0>();
}

YamlConfig& state()
{
    return safe_singleton<YamlConfig, 1>();
}

QString getFilePath(const QString& partFilePath)
{
    const QString appDir = QCoreApplication::applicationDirPath();

    // One level above the program's directory is tried first, then three levels up; the first
    // existing path wins and is returned unnormalised.
    QString filePath = appDir + "/../" + partFilePath;
    if (QFile::exists(filePath))
        return filePath;

    filePath = appDir + "/../../../" + partFilePath;
    if (QFile::exists(filePath))
        return filePath;

    return QString();
}

QString getDirPath(const QString& partDirPath)
{
    const QString appDir = QCoreApplication::applicationDirPath();

    QDir candidate {appDir + "/../" + partDirPath};
    if (candidate.exists())
        return candidate.absolutePath();

    candidate.setPath(appDir + "/../../../" + partDirPath);
    if (candidate.exists())
        return candidate.absolutePath();

    return QString();
}

void dirExpansion(QString& filePath)
{
    if (filePath.isEmpty())
        return;

    // "ProgramData" is 11 characters and is replaced by the PROGRAMDATA variable, so
    // "ProgramData\app" becomes that value plus "/app" after the slash step. Any other path is
    // returned untouched, backslashes included.
    if (filePath.startsWith(QLatin1String("ProgramData")))
        filePath.replace(0, 11, qEnvironmentVariable("PROGRAMDATA"));
    else if (filePath[0] == QChar('~'))
        filePath.replace(0, 1, QDir::homePath());
    else
        return;

    filePath.replace(QChar('\\'), QChar('/'));
}

bool readHostAddress(const QString& confHostStr, QHostAddress& hostAddress)
{
    QString hostStr;
    if (!base().getValue(confHostStr.toStdString(), hostStr))
        return false;

    const QString host = hostStr.trimmed().toLower();
    // Any other text is parsed as given, without trimming; a text that does not parse leaves a
    // null address, and the function still returns true.
    if (host == QLatin1String("localhost"))
        hostAddress = QHostAddress::LocalHost;
    else if (host == QLatin1String("any"))
        hostAddress = QHostAddress::AnyIPv4;
    else
        hostAddress = QHostAddress(hostStr);

    return true;
}

} // namespace config
