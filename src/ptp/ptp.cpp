// Defines one global int with external linkage, zero-initialised before any code runs.
int ptp_placeholder;
