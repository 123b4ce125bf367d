#pragma once
// SHA-256 of "abc" and of no bytes (the standard's own examples), for tests of checksum checks.
namespace tessary::testing {

inline constexpr const char* kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
inline constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace tessary::testing
