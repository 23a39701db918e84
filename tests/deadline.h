#pragma once

namespace test {

// Deadline of a wait for something that must come: generous, the machines
// that run the tests are loaded and may have two cores
inline constexpr int deadlineMs = 30000;

} // namespace test
