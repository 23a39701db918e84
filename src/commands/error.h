/*
 * Defines every error as a static constant whose construction, during static initialisation,
 * counts its code in a shared pool. ERROR_ENTRY gives each entry its own struct with one inline
 * atomic flag, so however many units include this header and build a copy, only the first copy
 * constructed raises the count. checkUnique sees only entries already constructed, so it belongs
 * after static initialisation; a count above one there means two entry types carry the same code
 * string. An entry is itself MessageError content, and asFailed copies its group, code and
 * description into a MessageFailed.
 */
#pragma once

// Error catalogue: the errors with which both programs answer commands they
// cannot carry out. Each entry is a ready MessageError content; every unit
// that includes this header holds its own read-only copy of each entry.

#include "shared/qt/communication/commands_base.h"
#include "shared/qt/quuidex.h"

#include <QHash>

#include <atomic>

namespace communication {
namespace error {

// Marks a type as error data for the message templates
struct Trait
{};

// Registrations per code: the count of entry types that carry each code
QHash<QUuidEx, qint32>& pool();

// True when every code belongs to exactly one entry (the counts are then
// released); otherwise logs the first duplicate and returns false
bool checkUnique();

// Common part of the entry types
struct Entry : data::MessageError,
               Trait
{
    // The same group, code and description as a failed-answer content
    data::MessageFailed asFailed() const;

protected:
    // Counts the code once per entry type, whatever the number of copies
    Entry(qint32 group, const char* code, const char* description, std::atomic_bool& counted);
};

// One entry: its own type (for the once-per-type count) and a constant of
// internal linkage. DESCRIPTION is UTF-8 text.
#define ERROR_ENTRY(NAME, GROUP, CODE, DESCRIPTION)                     \
    struct NAME##__struct : Entry                                       \
    {                                                                   \
        NAME##__struct() : Entry(GROUP, CODE, DESCRIPTION, _counted) {} \
    private:                                                            \
        static inline std::atomic_bool _counted {false};                \
    };                                                                  \
    static const NAME##__struct NAME;

// A new entry needs a name unused in this namespace and a code string used by no other entry: a
// reused name fails to compile as a redefinition, while a reused code only makes checkUnique log
// it and return false. For example, if three units include this header, three connect_to_database
// objects are built but its _counted flag flips once, so its code's count is 1. Giving
// begin_transaction the same code would raise that count to 2. Entries are listed in blocks by
// group number.
ERROR_ENTRY(connect_to_database, 10, "2361b42b-7324-4230-8d00-a1c9348d7a58",
            "Ошибка подключения к базе данных")
ERROR_ENTRY(begin_transaction, 10, "d521450f-73f9-49a0-afe8-831dd66af353",
            "Ошибка старта транзакции")
ERROR_ENTRY(commit_transaction, 10, "5bc8301e-c1c5-4fa6-aeb8-c1b7b86afefe",
            "Ошибка завершения транзакции")
ERROR_ENTRY(rollback_transaction, 10, "ee3f3100-4643-4adf-8c6b-ca823e460d60",
            "Ошибка отмены транзакции")
ERROR_ENTRY(select_sql_statement, 10, "f99e821c-7f40-4c6e-aea2-b64ab5ec064c",
            "Ошибка выполнения 'select' sql-запроса")
ERROR_ENTRY(insert_sql_statement, 10, "141463a6-6cce-41c5-8a05-2473152ffe57",
            "Ошибка выполнения 'insert' sql-запроса")
ERROR_ENTRY(update_sql_statement, 10, "76861790-a004-4170-82e7-3ad608448645",
            "Ошибка выполнения 'update' sql-запроса")
ERROR_ENTRY(insert_or_update_sql, 10, "a1ba61bd-8c6d-464a-83e0-1db0d3f25246",
            "Ошибка выполнения 'insert or update' sql-запроса")
ERROR_ENTRY(delete_sql_statement, 10, "4ea9c633-0dec-4922-bdf7-3c5fa65f1075",
            "Ошибка выполнения 'delete' sql-запроса")
ERROR_ENTRY(failed_user_auth, 20, "2e3eb742-2dbe-48f6-9e2b-d7c6bd0eb2ec",
            "Ошибка аутентификации пользователя")
ERROR_ENTRY(user_is_inactive, 20, "446dcb56-60bc-4f8e-8fdb-9429d0774f21", "Пользователь не активен")
ERROR_ENTRY(user_not_found, 20, "a3806b79-4a15-44c9-ad0b-738e84a4093c", "Пользователь не найден")
ERROR_ENTRY(failed_web_authoriz, 20, "d1d8705a-89a9-4dce-a332-3019f47a6391",
            "Неудачная авторизация web-сервера")
ERROR_ENTRY(report_not_found, 20, "5d27d4b4-c395-49c0-a8b2-dd48df2cf7b3", "Отчет не найден")
ERROR_ENTRY(admin_privileges, 20, "3b2b8f38-398b-480e-a4b3-0498dec23d7f",
            "Требуются права администратора")
ERROR_ENTRY(webapp_privileges, 20, "9c006eed-d1dc-4a7a-97b9-5979970e72f2",
            "Требуются права web-приложения")
ERROR_ENTRY(group_not_found, 20, "48719eab-415e-49c2-92c6-c6bb2124c591", "Группа не найдена")
ERROR_ENTRY(delete_group_with_users, 20, "eb9c378b-3888-4884-b0df-faf13d7739c6",
            "Невозможно удалить группу содержащую пользователей")
ERROR_ENTRY(delete_default_group, 20, "5abe9110-93aa-475c-a573-f3ce6f06247b",
            "Невозможно удалить группу по умолчанию")
ERROR_ENTRY(task_not_found, 30, "d9a76e6e-c8a1-4217-b8e1-0f7262ecebca", "Задача не найдена")
ERROR_ENTRY(task_identification_error, 30, "b6823804-3bdc-4b7b-9c07-30e36f093dc3",
            "Идентификатор задачи некорректный")
ERROR_ENTRY(task_already_running, 30, "3d61e522-5e40-4a96-88dc-a49384c6b44a",
            "Задача уже выполняется")
ERROR_ENTRY(task_not_running, 30, "56ca7744-fa8a-4d35-9762-5d083fe4d94b", "Задача не запущена")
ERROR_ENTRY(task_calc_next_run, 30, "e8b48ad1-5a6e-40e2-a684-5418a70e30f3",
            "Ошибка вычисления планового времени запуска")
ERROR_ENTRY(task_inncorrect_name, 30, "ef8e4079-e598-4e9b-b681-f07b0c93e437",
            "Некорректное имя или описание задачи")
ERROR_ENTRY(edit_running_task, 30, "0ed75c91-f6fd-45c8-a7d7-dd3426424af1",
            "Невозможно отредактировать запущенную задачу")
ERROR_ENTRY(edit_task_denied, 30, "eae164d3-d93b-4a9e-8db3-7d3af8c57962",
            "Недостаточно прав на редактирование задачи")
ERROR_ENTRY(delete_running_task, 30, "7b656a86-90d5-4d5b-a106-2f5772a4fcbf",
            "Невозможно удалить запущенную задачу")
ERROR_ENTRY(change_run_mode_task, 30, "a334cde4-d173-4b02-94bb-48831f6e68e7",
            "Невозможно изменить режим запуска у запущенной задачи")
ERROR_ENTRY(syncdata_task_not_found, 30, "d4ecb9f5-2b77-49a0-9a07-e06d7b06582c",
            "Задача регулярной синхронизации данных не найдена")
ERROR_ENTRY(syncdata_not_running, 30, "92341e85-6f2a-4ef9-93a6-6cdcecba5524",
            "Задача регулярной синхронизации данных не запущена")
ERROR_ENTRY(learnmodel_task_not_found, 30, "9f11994b-2bc7-465d-af75-1ccfebfa1c04",
            "Задача обучения модели не найдена")
ERROR_ENTRY(learnmodel_task_has_child, 30, "ad53d285-5b61-4f85-8f93-3eef616a2fc4",
            "Задача обучения модели имеет зависимости")
ERROR_ENTRY(learnmodel_not_running, 30, "3bfa8a3a-019e-4933-ac3a-8cc67b4c8ddb",
            "Задача обучения модели не запущена")
ERROR_ENTRY(scorecalc_task_not_found, 30, "3746b075-6366-4c30-a8ed-16d3ca370808",
            "Задача вычисления применения не найдена")
ERROR_ENTRY(scorecalc_task_has_child, 30, "8305c655-7b0f-47bf-a8be-c81b96aceee3",
            "Задача вычисления применения имеет зависимости")
ERROR_ENTRY(scorecalc_not_running, 30, "6102232a-5ecc-404d-95ec-bc2ea488b8c6",
            "Задача вычисления применения не запущена")
ERROR_ENTRY(learnmodel_periodic_exists, 30, "fc278b26-2a30-41ce-a238-7d742d9aaec7",
            "Периодическая задача обучения модели уже существует")
ERROR_ENTRY(scorecalc_periodic_exists, 30, "eba4cb8f-459d-4495-9659-60162b4a7c2e",
            "Периодическая задача вычисления применения уже существует")
ERROR_ENTRY(reportfed_task_not_found, 30, "a9edb78c-0cb1-4279-83a7-741386b4fb7b",
            "Задача для создания федерального отчета не найдена")
ERROR_ENTRY(syncnsi_task_not_found, 30, "3839e1e0-b81e-4383-8531-d266121326d2",
            "Задача синхронизации справочников НСИ не найдена")
ERROR_ENTRY(model_not_found, 30, "0a1cc217-d071-42d8-99da-df70877fe4c2", "Модель не найдена")
ERROR_ENTRY(model_has_child, 30, "51133e53-ae52-45ba-9e87-29f704129d6d", "Модель имеет зависимости")
ERROR_ENTRY(score_not_found, 30, "ae441a99-a1e3-4e62-bf8a-2c15210004ec", "Применение не найдено")
ERROR_ENTRY(score_has_child, 30, "d7f662cb-190f-4b00-97c7-fb023faa0fd6",
            "Применение имеет зависимости")
ERROR_ENTRY(notice_not_found, 30, "6edf22ff-f2d4-4a2c-aab6-2fd6b53784d4", "Уведомление не найдено")
ERROR_ENTRY(report_name_undef, 40, "3d3e7131-ee04-41be-abbe-0e69dd26c693",
            "Имя для отчета не определено")
ERROR_ENTRY(report_type_undef, 40, "2fd27dc7-d965-4a49-83b0-11b74503539f",
            "Не определено тип для отчета")
ERROR_ENTRY(report_ranging_undef, 40, "ae8bb032-5dc8-4660-8337-ac9f06e4f063",
            "Не определено ранжирование для отчета")
ERROR_ENTRY(report_present_undef, 40, "c2fa7423-dff6-4bec-be60-ef83776e44e9",
            "Не определено представление для отчета")
ERROR_ENTRY(report_incorrect_period, 40, "fec3a3b9-615d-4c57-aaf8-295ff7dfa3d0",
            "Некорректный временной период для отчета")
ERROR_ENTRY(report_task_running, 40, "238f1996-7fe7-426a-94ae-16e9be0d7fb5",
            "Задача создания отчета уже запущена")
ERROR_ENTRY(json_parse_error, 50, "fd665c40-c2e1-4697-b673-b15e6db9c846", "Json parse error")
ERROR_ENTRY(dorn_database_unavailable, 60, "60e36d14-fc4f-4e7e-a249-c7fca1aaca1b",
            "Database unavailable")
ERROR_ENTRY(notify_address_not_unique, 70, "048ec57d-6ec0-45a2-9e68-6494e761342b",
            "Адрес уведомления не уникальный")
ERROR_ENTRY(notify_address_not_found, 70, "720e3fde-ae8e-4417-96d1-07d05ccb46be",
            "Адрес уведомления не найден")
ERROR_ENTRY(notify_trigger_not_found, 70, "e14b0007-4c63-46f4-97bf-a5420c6a0f8e",
            "Триггер для уведомления не найден")
ERROR_ENTRY(notify_dorn_already_exists, 70, "0e4370eb-9b68-45bc-a62d-ff713c310dad",
            "Триггер 'dorn' уже существует")
ERROR_ENTRY(notify_evlog_already_exists, 70, "d2058553-1e5d-4756-b38c-27f15436a06e",
            "Триггер 'evlog' уже существует")
ERROR_ENTRY(notify_unknown_trigger_type, 70, "21126943-39f1-4c6d-9ca1-9e2f9137e77f",
            "Неизвестный тип триггера")
ERROR_ENTRY(ldap_answer, 80, "66b13d1d-6ec3-4600-baca-451e3f3accf9",
            "Ошибка работы с LDAP сервером")

#undef ERROR_ENTRY

} // namespace error
} // namespace communication
