// kelo-upload-service: the stand-in for the upload web service.
int main() { return 0; }
