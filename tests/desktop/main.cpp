#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

// These tests install desktop entries, autostart entries and handlers under HOME and the XDG
// folders: they run only inside the throwaway session run-isolated makes, never in a real one.
// GTK is set up once per process, as in the launcher, on the display of that session.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* session = std::getenv("TESSARY_ISOLATED_SESSION");
  const char* home = std::getenv("HOME");
  if (session == nullptr || home == nullptr || std::string(home).rfind(std::string(session) + "/", 0) != 0) {
    fprintf(stderr, "run these tests through tests/support/run-isolated\n");
    return 1;
  }
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display in the isolated session\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
