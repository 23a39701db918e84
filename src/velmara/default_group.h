#pragma once

// The default group of the users: made once when the table has none

// True when a default group exists or was made; false after the failing
// statement was logged
bool initDefaultGroup();
