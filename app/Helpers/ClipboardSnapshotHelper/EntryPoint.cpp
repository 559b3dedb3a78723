/*
 * Hands over to a function that ends the process itself.
 */
#include "ClipboardSnapshotHelperMain.h"

int main(int argc, char** argv) { vesk::ClipboardSnapshotHelperMain::main(argc, argv); }
