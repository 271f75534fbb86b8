/*
 * Process entry; app_main's value would be the exit status.
 */
#include "lib.h"

int main() { return dovra_derez::lib::app_main(); }
