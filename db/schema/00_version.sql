-- Structure version of the database; the service refuses to start on another one.
CREATE TABLE VERSION (
    DB_VERSION INTEGER NOT NULL
);
COMMIT;

INSERT INTO VERSION (DB_VERSION) VALUES (7);
COMMIT;
