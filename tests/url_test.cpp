/*
 * A placeholder test with no checks for the URL header.
 */
#include <gtest/gtest.h>
#include "src/url.hpp"
TEST(Url, Placeholder) {}
