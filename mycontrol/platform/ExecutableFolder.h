#pragma once

#include <string>

// The running executable's folder, with its trailing separator ("./" when unknown).
std::string ExecutableFolder();
