-- Notification settings kept by the administrators: the mail addresses, the
-- triggers that decide when a mail goes out, and which trigger mails to which
-- address. The notifier reads them and writes EMISSION_NEXT only.

-- EMAIL is unique in upper case without surrounding blanks (checked by the service)
CREATE TABLE NOTIFY_ADDRESS (
    ID     CHAR(16) CHARACTER SET OCTETS NOT NULL,
    NAME   VARCHAR(256),
    EMAIL  VARCHAR(256),
    CONSTRAINT PK_NOTIFY_ADDRESS PRIMARY KEY (ID)
);

-- TRIGGER_TYPE: "cpu", "ram", "hdd", "cputmp", "dorn" or "evlog";
-- EMISSION_INTERVAL in minutes; EMISSION_NEXT in local time
CREATE TABLE NOTIFY_TRIGGER (
    ID                 CHAR(16) CHARACTER SET OCTETS NOT NULL,
    NAME               VARCHAR(256),
    TRIGGER_TYPE       VARCHAR(16),
    THRESHOLD          SMALLINT,
    EMISSION_INTERVAL  SMALLINT,
    EMISSION_NEXT      TIMESTAMP,
    SUBJECT            VARCHAR(1024),
    MESSAGE_TEMPLATE   VARCHAR(8191),
    CONSTRAINT PK_NOTIFY_TRIGGER PRIMARY KEY (ID)
);
CREATE INDEX IDX_NOTIFY_TRIGGER_TYPE ON NOTIFY_TRIGGER (TRIGGER_TYPE);

-- No foreign keys: the service removes the links of a deleted address or
-- trigger itself, and keeps the trigger ids of an address as received
CREATE TABLE NOTIFY_ADDRESS_LINK (
    ADDRESS_ID  CHAR(16) CHARACTER SET OCTETS NOT NULL,
    TRIGGER_ID  CHAR(16) CHARACTER SET OCTETS NOT NULL,
    CONSTRAINT PK_NOTIFY_ADDRESS_LINK PRIMARY KEY (ADDRESS_ID, TRIGGER_ID)
);
CREATE INDEX IDX_NOTIFY_ADDRESS_LINK_TRIGGER ON NOTIFY_ADDRESS_LINK (TRIGGER_ID);
COMMIT;
