// Writes trimlib's parameter table for the Java test that holds the Java parameter class against it: one line per
// row, "<name> <Java type letter> <initial value>", in the table's order.

#include <cstdio>

#include "jplugins/lib/trimlib/EqParameters.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    for (const trimlib::EqParameter& p : trimlib::kEqParameters)
        std::fprintf(out, "%s %c %.17g\n", p.name, static_cast<char>(p.type()), p.initial);
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
