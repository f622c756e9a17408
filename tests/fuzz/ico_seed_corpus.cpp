// Writes the hand-made .ico fixtures into a folder, as the fuzzer's starting corpus.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "ico_fixtures.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ico_seed_corpus FOLDER\n";
        return 2;
    }
    for (const auto& [name, bytes] : tomerin::image::fixtures::seed_files()) {
        const std::string path = std::string(argv[1]) + "/" + name + ".ico";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::cerr << "ico_seed_corpus: cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
