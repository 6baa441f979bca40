// Points the program's port names com1..com9 at test devices.
#pragma once
#include <map>
#include <string>

namespace testsupport {

// Sets ORDELINK_COM<n> to devices[n] for the given numbers and to a path that
// does not exist for every other of 1..9, so no real port of the machine is
// ever opened. Call before any thread that opens ports runs.
void PointPorts(const std::map<int, std::string> &devices);

// A path under which no device exists.
std::string MissingDevice(int n);

}  // namespace testsupport
