// What every simulated-machine fixture needs around its profile: a fresh
// temporary directory, its removal with everything in it, and the driver
// started through the normal client path.
#pragma once

#include <string>

class CKMDriver;

namespace testsupport {

// Makes a new directory "/tmp/<prefix>-XXXXXX"; empty when it cannot.
std::string MakeProfileDir(const std::string& prefix);

// Removes a directory and everything below it.
void RemoveTree(const std::string& path);

// A driver client that names the images the application carries, with its
// files under `base`, initialised and holding the driver lock; null (and
// *error, when given, says why) when it does not start.
CKMDriver* StartDriver(const std::string& base, std::string* error);
// Gives the lock back, stops the driver and deletes the client; null is fine.
void StopDriver(CKMDriver* driver);

}  // namespace testsupport
