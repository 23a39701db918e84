// Application: the peer connections, their authorization and the list of
// users handed to marlet

#include "service/application.h"
#include "common/connections.h"
#include "common/event_log.h"
#include "common/user_rights.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include "commands/authorization.h"
#include "commands/error.h"
#include "commands/hash64.h"
#include "commands/kivu.h"
#include "commands/user.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/logger_operators.h"
#include "shared/qt/communication/transport/tcp.h"
#include "shared/qt/config/config.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/qt/service/password.h"

#include <QSqlQuery>

#define log_error_m   alog::logger().error(alog_line_location, "Application")
#define log_warn_m    alog::logger().warn(alog_line_location, "Application")
#define log_info_m    alog::logger().info(alog_line_location, "Application")
#define log_verbose_m alog::logger().verbose(alog_line_location, "Application")
#define log_debug_m   alog::logger().debug(alog_line_location, "Application")

using namespace communication;
using namespace communication::transport;

namespace {

// HASH_ID tags the reset messages sent to the web server for users that are not both active and
// valid.
const char* selectUserFlags = "SELECT HASH_ID, IS_ACTIVE, IS_VALID FROM USERS";
const char* selectValidUsers = "SELECT SID, LOGIN, NAME, IS_ADMIN, IS_VALID FROM USERS";

// Any value that is not positive falls back to 60 seconds, for example 0 or -5 both give 60.
int reconnectTimeout(const char* key)
{
    int seconds = 60;
    config::base().getValue(key, seconds);
    return (seconds > 0) ? seconds : 60;
}

// Reads a password after rereading the configuration file
QString readPassword(const char* key)
{
    // Rereading on each call means a password changed in the file is used at the next
    // authorization without a restart.
    config::base().rereadFile();
    QString password;
    config::base().getValue(key, password);
    return password;
}

} // namespace

void Application::registerConnectHandlers()
{
    _funcInvoker.registration(command::KivuAuthorization, &Application::command_KivuAuthorization,
                              this);
    _funcInvoker.registration(command::DornAuthorization, &Application::command_DornAuthorization,
                              this);
    _funcInvoker.registration(command::WebAuthorization, &Application::command_WebAuthorization,
                              this);
}

void Application::initCheckConnect()
{
    // Queued, so both checks run once control returns to the event loop. On its first run each
    // check starts its periodic reconnect timer.
    QMetaObject::invokeMethod(this, "checkDornConnect", Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, "checkKivuConnect", Qt::QueuedConnection);
}

void Application::webSocketConnected(SocketDescriptor socketDescriptor)
{
    // Only one web connection is kept. A second one is told why and closed later, and the current
    // connection stays untouched.
    if (!webCon().isEmpty())
    {
        sendCloseConnection(socketDescriptor, "Web-server is already connected");
        closeLater(socketDescriptor);
        return;
    }

    webCon().init(socketDescriptor);
    // Any earlier authorization timer is killed first, so at most one 1-second timer exists for
    // the web connection.
    if (_webAuthorizTimerId != -1)
        killTimer(_webAuthorizTimerId);
    _webAuthorizTimerId = startTimer(1000);
    // The new web socket becomes the second end of the Marlet route.
    _kivuRoute.setPoint2Socket(webCon().socket());
}

void Application::webSocketDisconnected(SocketDescriptor socketDescriptor)
{
    // Disconnects of other sockets, such as a rejected second web connection, must not reset the
    // current one.
    if (socketDescriptor != webCon().socketDescriptor())
        return;

    if (_webAuthorizTimerId != -1)
    {
        killTimer(_webAuthorizTimerId);
        _webAuthorizTimerId = -1;
    }
    _kivuRoute.setPoint2Socket(base::Socket::Ptr());
    webCon().reset();
    // Clearing the web hash id means no identity issued for the old connection remains in the user
    // rights.
    uright().setWebHashId(0);
}

void Application::command_WebAuthorization(const Message::Ptr& message)
{
    if (message->type() != Message::Type::Command)
        return;

    data::WebAuthorization authorization;
    if (!readContent(message, authorization))
        return;

    const QString password = readPassword("listener.password");
    // The missing setting is only logged, and the comparison below still runs against the empty
    // password.
    if (password.isEmpty())
        log_error_m << "Parameter 'listener.password' is not set"
                    << ". Every authorization of the web server is refused";

    if (service::passwordMatches(authorization.password, password))
    {
        // A new hash id is derived from a random uuid at each successful authorization. It is
        // stored in the user rights and returned as tag 0 of the answer.
        const quint64 webHashId = hash64(QUuid::createUuid());
        uright().setWebHashId(webHashId);

        webCon().setAuthorized(true);
        if (_webAuthorizTimerId != -1)
        {
            killTimer(_webAuthorizTimerId);
            _webAuthorizTimerId = -1;
        }

        Message::Ptr answer = message->cloneForAnswer();
        answer->setTag(webHashId, 0);
        webCon().send(answer);

        log_verbose_m << EventLog(u8"Web-сервер авторизован успешно") << u8". Удаленный хост: "
                      << message->sourcePoint();

        // After a successful authorization, the users table is read so the web server can drop
        // sessions of users that may no longer work.
        db::firebird::Driver::Ptr dbcon = dbpool().connect();
        QSqlQuery q {db::firebird::createResult(dbcon)};
        if (!sql::exec(q, QString::fromLatin1(selectUserFlags)))
            return;

        while (q.next())
        {
            const QSqlRecord rec = q.record();
            qint64 hashId = 0;
            bool isActive = false;
            bool isValid = false;
            sql::assignValue(hashId, rec, "HASH_ID");
            sql::assignValue(isActive, rec, "IS_ACTIVE");
            sql::assignValue(isValid, rec, "IS_VALID");
            // A user is skipped only when both flags are true. Absent or NULL columns leave the
            // flags false, so a reset is sent for that user.
            if (isActive && isValid)
                continue;

            Message::Ptr resetAuth = Message::create(command::UserResetAuth,
                                                     SerializationFormat::Json);
            resetAuth->setTag(quint64(hashId), 0);
            webCon().send(resetAuth);
        }
        // A fetch error is only logged. Reset messages already sent for earlier rows stay sent.
        if (sql::fetchFailed(q))
            log_error_m << "Failed to read the users whose web authorization is to be reset";
        return;
    }

    // Failure path: an error answer, then a close-connection message, then a deferred close of the
    // socket.
    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(data::MessageError(error::failed_web_authoriz), answer);
    webCon().send(answer);

    // An already authorized connection is served no more from here on,
    // although it is closed only a moment later
    webCon().setAuthorized(false);
    uright().setWebHashId(0);

    data::CloseConnection closeConnection;
    closeConnection.code = 0;
    closeConnection.description = error::failed_web_authoriz.description;
    webCon().send(createMessage(closeConnection,
                                {Message::Type::Command, SerializationFormat::Json}));
    closeLater(message->socketDescriptor());

    log_error_m << EventLog(u8"Web-сервер не прошел авторизацию") << u8". Удаленный хост: "
                << message->sourcePoint() << u8". Соединение будет закрыто";
}

void Application::checkWebAuthorization()
{
    // Acts only on a connected, still unauthorized connection whose waiting time has expired.
    if (!webCon().isConnected() || webCon().isAuthorized())
        return;
    if (!webCon().waitingAuthorizExpired())
        return;

    // The timer is killed before closing, so the timeout is handled once.
    if (_webAuthorizTimerId != -1)
    {
        killTimer(_webAuthorizTimerId);
        _webAuthorizTimerId = -1;
    }

    data::CloseConnection closeConnection;
    closeConnection.code = 0;
    closeConnection.description = "Authorization timeout expired";
    webCon().send(createMessage(closeConnection,
                                {Message::Type::Command, SerializationFormat::Json}));
    closeLater(webCon().socketDescriptor());

    tcp::Socket::Ptr socket = webCon().socket();
    // The socket may already be gone, in which case an empty host point is logged.
    log_error_m << EventLog(u8"Время ожидания авторизации web-сервера истекло")
                << u8". Удаленный хост: " << (socket.empty() ? HostPoint() : socket->peerPoint())
                << u8". Соединение будет закрыто";
}

void Application::checkDornConnect()
{
    // The timer is created only once, with its period taken from the configuration in seconds and
    // converted to milliseconds.
    if (_dornConTimerId == -1)
        _dornConTimerId = startTimer(reconnectTimeout("dorn.reconnect_timeout") * 1000);

    // Each timer tick tries to connect again only while the connection is down.
    if (dornCon().isConnected())
        return;

    log_info_m << EventLog(u8"Попытка установки соединения с сервером ДОРН");
    dornCon().socket()->connect();
}

void Application::dornSocketConnected(SocketDescriptor)
{
    log_verbose_m << EventLog(u8"Соединение c сервером ДОРН установлено");

    const QString password = readPassword("dorn.password");
    // Without a configured password no authorization is sent, and the connection stays
    // unauthorized.
    if (password.isEmpty())
        return;

    data::DornAuthorization authorization;
    authorization.password = password;
    Message::Ptr message = createMessage(authorization,
                                         {Message::Type::Command, SerializationFormat::Json});
    // The message id is remembered so command_DornAuthorization can match the answer to this
    // request.
    _dornAuthorizId = message->id();
    dornCon().socket()->send(message);
}

void Application::command_DornAuthorization(const Message::Ptr& message)
{
    if (message->type() != Message::Type::Answer)
        return;

    // Answers are ignored when no request is pending or when the id differs, for example the
    // answer to a request made on a previous connection.
    if (_dornAuthorizId.isNull() || message->id() != _dornAuthorizId)
    {
        log_warn_m << "Answer to an authorization that was not requested is ignored"
                   << ". Message id: " << message->id();
        return;
    }
    // Cleared before the status is examined, so a repeated answer with the same id is ignored.
    _dornAuthorizId = QUuidEx();

    if (message->execStatus() == Message::ExecStatus::Success)
    {
        dornCon().setAuthorized(true);
        log_verbose_m << EventLog(u8"Соединение c сервером ДОРН авторизовано успешно");
    }
    else
    {
        dornCon().setAuthorized(false);
        log_error_m << EventLog(u8"Соединение c сервером ДОРН не прошло авторизацию");
    }
}

void Application::dornSocketDisconnected(SocketDescriptor)
{
    dornCon().setAuthorized(false);
    // A pending request id is dropped with the connection, so its late answer is ignored.
    _dornAuthorizId = QUuidEx();
    log_error_m << EventLog(u8"Соединение c сервером ДОРН потеряно");
}

void Application::checkKivuConnect()
{
    if (_kivuConTimerId == -1)
        _kivuConTimerId = startTimer(reconnectTimeout("marlet.reconnect_timeout") * 1000);

    if (kivuCon()->isConnected())
        return;

    log_info_m << EventLog(u8"Попытка установки соединения с сервером 'Marlet'");
    kivuCon()->connect();
}

void Application::kivuSocketConnected(SocketDescriptor)
{
    log_verbose_m << EventLog(u8"Соединение с сервером 'Marlet' установлено");

    const QString password = readPassword("marlet.password");
    // As with the other peer connection, an empty password means no authorization request is sent.
    if (!password.isEmpty())
    {
        data::KivuAuthorization authorization;
        authorization.password = password;
        Message::Ptr message = createMessage(authorization,
                                             {Message::Type::Command, SerializationFormat::Json});
        _kivuAuthorizId = message->id();
        kivuCon()->send(message);
    }
    // The route end is set even when no authorization was sent.
    _kivuRoute.setPoint1Socket(kivuCon());
}

void Application::command_KivuAuthorization(const Message::Ptr& message)
{
    if (message->type() != Message::Type::Answer)
        return;

    if (_kivuAuthorizId.isNull() || message->id() != _kivuAuthorizId)
    {
        log_warn_m << "Answer to an authorization that was not requested is ignored"
                   << ". Message id: " << message->id();
        return;
    }
    _kivuAuthorizId = QUuidEx();

    if (message->execStatus() == Message::ExecStatus::Success)
    {
        log_verbose_m << EventLog(u8"Соединение c сервером 'Marlet' авторизовано успешно");
        // The list of users is sent to Marlet only after it has accepted the authorization.
        validateUsers();
    }
    else
    {
        log_error_m << EventLog(u8"Соединение c сервером 'Marlet' не прошло авторизацию");
    }
}

void Application::validateUsers()
{
    db::firebird::Driver::Ptr dbcon = dbpool().connect();
    QSqlQuery q {db::firebird::createResult(dbcon)};
    // A failed statement sends nothing to Marlet.
    if (!sql::exec(q, QString::fromLatin1(selectValidUsers)))
        return;

    data::KivuValidUsers validUsers;
    while (q.next())
    {
        const QSqlRecord rec = q.record();
        data::KivuUserInfo info;
        // Absent or NULL columns keep the defaults of KivuUserInfo.
        sql::assignValue(info.sid, rec, "SID");
        sql::assignValue(info.login, rec, "LOGIN");
        sql::assignValue(info.name, rec, "NAME");
        sql::assignValue(info.isAdmin, rec, "IS_ADMIN");
        sql::assignValue(info.isValid, rec, "IS_VALID");
        validUsers.items.append(info);
    }
    // Only a list read to its end is sent; a fetch error drops it entirely.
    if (sql::fetchFailed(q))
        return;

    kivuCon()->send(createMessage(validUsers, {Message::Type::Command, SerializationFormat::Json}));
}

void Application::kivuSocketDisconnected(SocketDescriptor)
{
    // Clearing the route end stops traffic between Marlet and the web server.
    _kivuRoute.setPoint1Socket(base::Socket::Ptr());
    _kivuAuthorizId = QUuidEx();
    log_error_m << EventLog(u8"Соединение c сервером 'Marlet' потеряно");
}
