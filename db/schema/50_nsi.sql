-- Reference lists of the fund server, rewritten whole by the reference-data
-- synchronisation: kinds of medical care, medical profiles, clinics and
-- diagnoses. The claims and SCORE_DATA carry these keys as texts (VID_MP,
-- PROFIL, CODE_LPU, MKB1).
CREATE TABLE NSI_VIDMP (
    ID       INTEGER NOT NULL,
    VMPNAME  VARCHAR(1024),
    CONSTRAINT PK_NSI_VIDMP PRIMARY KEY (ID)
);

CREATE TABLE NSI_PROFILE (
    ID      INTEGER NOT NULL,
    PRNAME  VARCHAR(1024),
    CONSTRAINT PK_NSI_PROFILE PRIMARY KEY (ID)
);

CREATE TABLE NSI_LPU (
    CODE        INTEGER NOT NULL,
    FULL_NAME   VARCHAR(1024),
    SHORT_NAME  VARCHAR(512),
    CONSTRAINT PK_NSI_LPU PRIMARY KEY (CODE)
);

-- The primary key also serves the prefix lookups (STARTING WITH) by code
CREATE TABLE NSI_MKB (
    MKB_CODE  VARCHAR(32) NOT NULL,
    MKB_NAME  VARCHAR(1024),
    CONSTRAINT PK_NSI_MKB PRIMARY KEY (MKB_CODE)
);
COMMIT;
