// Entry point of the converter. The run driver is wired in here as it is built.
int main() { return 0; }
