#pragma once

// The 60 feature columns shared by learning and scoring, in matrix column
// order, and the conversions of their values

#include "ret2darray.h"

#include <QByteArray>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdio>
#include <vector>

namespace task {

// Comma-separated result-column names of GET_LEARN_ROWS and GET_APPLY_ROWS
extern const char* const featureList;

// The names of featureList, trimmed, in column order
const QStringList& featureNames();

// Number of feature columns (60)
int featureCount();

// Value of a feature or label column (and of task::toFloat): 0 for NULL or
// a non-numeric value, else rounded to 5 decimals
float featureValue(const QVariant&);

// The column as a float rounded to five decimals; 0 for a NULL, absent or
// non-numeric column
float toFloat(const QSqlRecord& record, const QString& name);

// Column indexes of the feature names (and of extra names after them) in
// the result of an executed query; false when one is missing
bool featureIndexes(const QSqlQuery&, const QStringList& extra, std::vector<int>& indexes);

// "SELECT <keys><features>, KOL_DEF FROM <procedure>(:MODEL_ID,
// :PERIOD_BEGIN, :PERIOD_END, <kind>);", the rows of a kind
QString rowsStatement(const char* keys, const char* procedure, int kind);

// "F1;F2;...;F60;KOL_DEF\n", the header of the data dumps
QByteArray dumpHeader();

// Appends the value in general notation with 6 significant digits
void dumpValue(QByteArray& line, float value);

// Clears the line and appends the features of the row, each with its ';'
void dumpFeatures(QByteArray& line, const Ret2DArray& data, qint64 row);

} // namespace task
