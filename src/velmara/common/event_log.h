#pragma once

// Events for the users of the web application. A log line into which an
// EventLog is streamed belongs to the module "EventLog"; the event-log saver
// stores every such line as a row of table EVENT_LOG. EventUser, EventTask
// and EventContent attach the user, the task and the model or score:
//
//   log_verbose_m << EventLog(text, name) << EventUser(message->tag(0))
//                 << EventContent(modelId);

#include "shared/logger/logger.h"
#include "shared/qt/quuidex.h"

#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QString>

#include <string>

class EventLog
{
public:
    // Each argument in turn replaces the lowest-numbered remaining marker
    // (%1, %2 ...) of the UTF-8 format text
    template<typename... Args>
    explicit EventLog(const char* format, const Args&... args)
        : _descript(QString::fromUtf8(format))
    {
        (buildFunc(args), ...);
    }

    const QString& descript() const { return _descript; }

private:
    void buildFunc(const char*);
    void buildFunc(const QString&);
    void buildFunc(int);
    void buildFunc(const QUuidEx&);   // without braces
    void buildFunc(const QDateTime&); // "dd.MM.yyyy hh:mm:ss.zzz"
    void buildFunc(const QDate&);     // "dd.MM.yyyy"

private:
    QString _descript;
};

class EventUser
{
public:
    explicit EventUser(const QUuidEx& id) : _id(id) {}
    explicit EventUser(quint64 hashId) : _hashId(hashId) {}

    // The user id; for a hash identifier the id the rights cache knows for it
    QUuidEx id() const;

private:
    mutable QUuidEx _id;
    quint64 _hashId = {0};
};

class EventTask
{
public:
    // -1 in retCode or isLife: not given. The task name is read from table
    // TASK once per task id (on the calling thread's connection) and cached.
    EventTask(const QUuidEx& id, qint32 retCode, qint16 isLife);

    const QUuidEx& id() const { return _id; }
    const QString& name() const { return _name; }
    qint32 retCode() const { return _retCode; }
    qint16 isLife() const { return _isLife; }

private:
    QUuidEx _id;
    QString _name;
    qint32 _retCode = {-1};
    qint16 _isLife = {-1};

    static QMap<QUuidEx, QString> _names;
    static QMutex _namesLock;
};

class EventContent
{
public:
    explicit EventContent(const QUuidEx& id) : _id(id) {}
    const QUuidEx& id() const { return _id; }

private:
    QUuidEx _id;
};

namespace alog {

// Writes the event lines of each batch of the logger into table EVENT_LOG
class EventLogSaver : public Saver
{
public:
    // What a line carries to the savers besides its text
    struct Data : Something
    {
        ~Data() override = default;
        bool canModifyMessage() const override { return true; }

        // The text followed by the task, the content and the user's name
        std::string modifyMessage(const std::string& str) const override;

        QUuidEx userId;
        QUuidEx contentId;
        QUuidEx taskId;
        QString taskName;
        qint32 taskRetCode = {-1};
        qint16 taskLife = {-1};
    };

    EventLogSaver(const std::string& name, Level level);
    ~EventLogSaver() override = default;

    // The line's attachment, an empty Data made for a line that has none;
    // only for an active line
    static Something* something(Line&);

protected:
    // All event lines of the batch in one transaction; after a failure the
    // batch again row by row, each in its own transaction
    void flushImpl(const MessageList&) override;
};

// Each acts only on an active line
Line& operator<< (Line&, const EventLog&);
Line& operator<< (Line&, const EventUser&);
Line& operator<< (Line&, const EventTask&);
Line& operator<< (Line&, const EventContent&);

} // namespace alog
