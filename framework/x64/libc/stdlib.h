#pragma once

// Only declared: the C++ library's inline overloads refer to them.
struct ldiv_t {
  long quot, rem;
};
struct lldiv_t {
  long long quot, rem;
};
extern "C" ldiv_t ldiv(long, long);
extern "C" lldiv_t lldiv(long long, long long);
