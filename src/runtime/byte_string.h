// Text as the system holds it: bytes of code page 437, one byte one character,
// for names, prompts, answers and the file's bytes alike.
#pragma once
#include <string>

namespace rt {

using ByteString = std::string;

}  // namespace rt
