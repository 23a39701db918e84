#pragma once

// Event texts of the service as it writes them to its log and to EVENT_LOG.
// Copied byte for byte: some carry a Latin "c" among Cyrillic letters.

namespace events {

inline const char* const dornConnecting = "Попытка установки соединения с сервером ДОРН";
inline const char* const marletConnecting = "Попытка установки соединения с сервером 'Marlet'";
inline const char* const dornConnected = "Соединение c сервером ДОРН установлено";
inline const char* const dornAuthorized = "Соединение c сервером ДОРН авторизовано успешно";
inline const char* const dornRefused = "Соединение c сервером ДОРН не прошло авторизацию";
inline const char* const dornLost = "Соединение c сервером ДОРН потеряно";
inline const char* const marletConnected = "Соединение с сервером 'Marlet' установлено";
inline const char* const marletAuthorized = "Соединение c сервером 'Marlet' авторизовано успешно";
inline const char* const webAuthorized = "Web-сервер авторизован успешно";
inline const char* const webRefused = "Web-сервер не прошел авторизацию";
inline const char* const webTimeout = "Время ожидания авторизации web-сервера истекло";
inline const char* const remoteHost = ". Удаленный хост: ";
inline const char* const willBeClosed = ". Соединение будет закрыто";

} // namespace events
