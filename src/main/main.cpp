// The norvik executable. The start-up sequence lives in norvik_startup.
int main() { return 0; }
