#include "mw/app/app.hpp"

int main(int argc, char** argv) { return mw::app::run_program(argc, argv); }
