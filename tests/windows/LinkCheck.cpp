// An empty program around one whole library: linking it resolves every symbol the library uses.
int main() { return 0; }
