// kld7q-sim: the simulated sensor (being written).
int main() { return 0; }
