// Ambrel: converts Pravex animations and Stroval models into Vorn files.
#include "run_driver.hpp"

int main(int argc, char** argv) { return ambrel::run_driver(argc, argv); }
