-- Indexes of the administrative lists. The file may run again on a database
-- that has them (db/upgrade-db.sh adds them to a database of structure
-- version 7 made before them): each index is made only when it is missing.
SET TERM ^ ;

-- Event log pages in either order, with and without a user, are read along
-- an index instead of sorting every matching row
EXECUTE BLOCK AS
BEGIN
  IF (NOT EXISTS (SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'IDX_EVENT_LOG_CREATE_DATE_D')) THEN
    EXECUTE STATEMENT 'CREATE DESCENDING INDEX IDX_EVENT_LOG_CREATE_DATE_D ON EVENT_LOG (CREATE_DATE)';
  IF (NOT EXISTS (SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'IDX_EVENT_LOG_USER_DATE')) THEN
    EXECUTE STATEMENT 'CREATE INDEX IDX_EVENT_LOG_USER_DATE ON EVENT_LOG (USER_ID, CREATE_DATE)';
  IF (NOT EXISTS (SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'IDX_EVENT_LOG_USER_DATE_D')) THEN
    EXECUTE STATEMENT 'CREATE DESCENDING INDEX IDX_EVENT_LOG_USER_DATE_D ON EVENT_LOG (USER_ID, CREATE_DATE)';
END^

SET TERM ; ^
COMMIT;
