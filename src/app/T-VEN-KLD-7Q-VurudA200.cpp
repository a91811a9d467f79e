// Start-up, shutdown and the program-wide texts (being written).
