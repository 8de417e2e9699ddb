#pragma once

#define EOF (-1)

// Only declared: <cstdio> and <algorithm> both export this name.
extern "C" int remove(const char* Path);
