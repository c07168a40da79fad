// Defines one global integer, zero at start-up, and nothing else.
int vcam_placeholder;
