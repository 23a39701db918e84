-- Named values the service changes at run time; one typed value per name.
CREATE TABLE SETTINGS (
    NAME          VARCHAR(128) NOT NULL,
    VALUE_INT     BIGINT,
    VALUE_STRING  VARCHAR(1024),
    VALUE_DOUBLE  DOUBLE PRECISION,
    CONSTRAINT PK_SETTINGS PRIMARY KEY (NAME)
);
COMMIT;
