#include "velmara_start.h"

int main(int argc, char* argv[])
{
    return velmara::run(argc, argv);
}
