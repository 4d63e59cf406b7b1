#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("myrtlewave %s\n", MW_VERSION);
    return 0;
  }
  std::fputs("myrtlewave: the normal run is not available in this build yet\n", stderr);
  return 1;
}
