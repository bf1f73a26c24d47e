// Keeps the library non-empty while its folders are being filled.
