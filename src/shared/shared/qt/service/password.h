#pragma once

#include <QString>

namespace service {

// Compares a received password with the configured one in a time that does
// not depend on where they differ. An empty configured password matches
// nothing.
bool passwordMatches(const QString& received, const QString& configured);

} // namespace service
