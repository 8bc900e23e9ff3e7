// Process entry.
#include "app/startup.h"

// run_program's result becomes the process exit status.
int main(int argc, char** argv) {
  return ke::app::run_program(argc, argv);
}
