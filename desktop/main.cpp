/*
 * Hands the process arguments to desktop::run and exits with its result.
 */
#include "desktop/app_setup.hpp"

int main(int argc, char** argv) { return desktop::run(argc, argv); }
