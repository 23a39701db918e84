#pragma once

// Expertise kind of a model; the number is the KIND column of the tables

#include <QtGlobal>

namespace task {

enum class ScoreType : qint32
{
    MEE = 0,
    EKMP = 1
};

inline int kindNumber(ScoreType t)
{
    return int(t);
}

// "mee" / "ekmp" of file names
inline const char* kindFileWord(ScoreType t)
{
    return t == ScoreType::MEE ? "mee" : "ekmp";
}

// "МЭЭ" / "ЭКМП" of user texts
inline const char* kindUserWord(ScoreType t)
{
    return t == ScoreType::MEE ? u8"МЭЭ" : u8"ЭКМП";
}

} // namespace task
