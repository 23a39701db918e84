-- Intermediate data of a model (the procedures that fill and read it are in
-- 71_learn_procedures.sql).
--
-- MODEL_DICTIONARY: per model, categorical field and code, the rank of the
-- code by frequency in the learning period (1 the most frequent; ties by
-- code). MODEL_DICTIONARY_MOST_FREQ: per model and field the most frequent
-- code with its rank (1), standing in for codes unseen at learning time.
-- MODEL_AGGR: per model and kind (0 MEE, 1 EKMP) the defect counts of the
-- labelled claims of the learning period and of as many months before it,
-- per facility and per insurer, for each reporting month and in total (see
-- MAKE_AGGR). The three are removed with their model.
ALTER TABLE MODEL_DICTIONARY ADD FIELD_NAME VARCHAR(31);
ALTER TABLE MODEL_DICTIONARY ADD CODE VARCHAR(256);
ALTER TABLE MODEL_DICTIONARY ADD ORD INTEGER;
ALTER TABLE MODEL_DICTIONARY ADD CNT INTEGER;
CREATE INDEX IDX_MODEL_DICTIONARY_CODE ON MODEL_DICTIONARY (MODEL_ID, FIELD_NAME, CODE);

ALTER TABLE MODEL_DICTIONARY_MOST_FREQ ADD FIELD_NAME VARCHAR(31);
ALTER TABLE MODEL_DICTIONARY_MOST_FREQ ADD CODE VARCHAR(256);
ALTER TABLE MODEL_DICTIONARY_MOST_FREQ ADD ORD INTEGER;

CREATE TABLE MODEL_AGGR (
    MODEL_ID   CHAR(16) CHARACTER SET OCTETS NOT NULL,
    KIND       INTEGER NOT NULL,
    AGGR_TYPE  VARCHAR(16) NOT NULL,
    CODE       VARCHAR(520) NOT NULL,
    KOL_DEF    INTEGER,
    CNT        INTEGER,
    RATE       DOUBLE PRECISION
);
CREATE INDEX IDX_MODEL_AGGR_CODE ON MODEL_AGGR (MODEL_ID, KIND, AGGR_TYPE, CODE);
COMMIT;
