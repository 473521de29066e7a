// The program that carries the test programs' precompiled header (see qz_test in cmake/qz.cmake).
int main() { return 0; }
