/*
 * Hands the command line to Sys::Main, which runs the whole process.
 */
#include "system/system.h"

int main(int argc, char** argv) {
    Sys::Main(argc, argv);
}
