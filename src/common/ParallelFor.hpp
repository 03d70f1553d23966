#pragma once
// Splits 0..n-1 into chunks and runs `body(begin, end)` on them with the library's dispatcher.
// The body must not throw anything but the library's Exception: the dispatcher carries only that
// one out of its worker threads.
#include <algorithm>
#include <cstdint>
#include <gatb/gatb_core.hpp>

template <class Body>
void parallelForChunks(int nbCores, std::uint64_t n, const Body& body, std::uint64_t chunk = 1 << 15) {
  if (n == 0) return;
  const std::uint64_t nbChunks = (n + chunk - 1) / chunk;
  if (nbCores <= 1 || nbChunks == 1) {
    body(std::uint64_t(0), n);
    return;
  }
  gatb::core::tools::dp::impl::Dispatcher dispatcher(static_cast<size_t>(nbCores));
  dispatcher.iterate(
      gatb::core::tools::misc::Range<std::uint64_t>::Iterator(0, nbChunks - 1),
      [&](std::uint64_t c) { body(c * chunk, std::min(n, (c + 1) * chunk)); }, 1);
}
