// placeholder: replaced by pelmora-sim
int main() { return 0; }
