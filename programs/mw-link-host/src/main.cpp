#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("mw-link-host %s\n", MW_VERSION);
    return 0;
  }
  std::fputs("mw-link-host: the room is not available in this build yet\n", stderr);
  return 1;
}
