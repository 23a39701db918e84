-- Staging of the federal report: the claim lines of the month being counted.
-- Rows live only in the transaction that stages them, so a run sees only its
-- own lines and a rollback leaves nothing behind. DATE_OUT holds the line's
-- DATE_OT_PER; the counting statements read it under that name.
CREATE GLOBAL TEMPORARY TABLE SYNC_DATA_FED (
    GKEY         CHAR(16) CHARACTER SET OCTETS NOT NULL,
    DATE_OUT     DATE,
    MEE          DOUBLE PRECISION,
    EKMP         DOUBLE PRECISION,
    DATE_OT_PER  COMPUTED BY (DATE_OUT)
) ON COMMIT DELETE ROWS;
CREATE INDEX IDX_SYNC_DATA_FED_GKEY ON SYNC_DATA_FED (GKEY);
COMMIT;
