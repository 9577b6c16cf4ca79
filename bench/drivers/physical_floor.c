/* The physical floor of a call, for latency_driver to compare with: read a
 * line, send one ready-made permissionsStatus frame to the broker, read the
 * answer frame, write one line. No JSON is parsed or built beyond finding the
 * request's id; nothing is checked. What a helper does above this is its own
 * cost. It finds the broker the way the helper does
 * (XDG_DATA_HOME/Vantora/MCP/broker.json). Lines without an id (notifications)
 * get no answer. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

/* Seconds from the Unix epoch to the wire's reference date. */
#define REFERENCE_DATE_UNIX 978307200L
/* The frame is made once; its deadline is far enough ahead for any run. */
#define DEADLINE_AHEAD_SECONDS 86400L

static char input[1 << 16];
static size_t inputStart, inputEnd;
static char frame[1024];
static size_t frameLength;
static char answer[1 << 20];

/* The text of a string member of the descriptor, which escapes nothing we need. */
static int member(const char* json, const char* key, char* out, size_t room) {
    char pattern[64];
    snprintf(pattern, sizeof pattern, "\"%s\":\"", key);
    const char* at = strstr(json, pattern);
    if (!at) return -1;
    at += strlen(pattern);
    const char* end = strchr(at, '"');
    if (!end || (size_t)(end - at) >= room) return -1;
    memcpy(out, at, (size_t)(end - at));
    out[end - at] = 0;
    return 0;
}

static int connectToBroker(void) {
    const char* home = getenv("XDG_DATA_HOME");
    if (!home) return -1;
    char path[4096];
    snprintf(path, sizeof path, "%s/Vantora/MCP/broker.json", home);
    FILE* file = fopen(path, "r");
    if (!file) return -1;
    char descriptor[8192];
    size_t n = fread(descriptor, 1, sizeof descriptor - 1, file);
    fclose(file);
    descriptor[n] = 0;
    char socketPath[108], token[256];
    if (member(descriptor, "socket_path", socketPath, sizeof socketPath) != 0 ||
        member(descriptor, "session_token", token, sizeof token) != 0) {
        return -1;
    }
    const long deadline = (long)time(NULL) - REFERENCE_DATE_UNIX + DEADLINE_AHEAD_SECONDS;
    int length = snprintf(frame + 4, sizeof frame - 4,
                          "{\"protocolVersion\":1,\"requestID\":\"6F1C2D3E-4A5B-4C6D-8E7F-0123456789AB\","
                          "\"deadline\":%ld,\"sessionToken\":\"%s\",\"operation\":{\"type\":\"permissionsStatus\"}}",
                          deadline, token);
    frame[0] = (char)(length >> 24);
    frame[1] = (char)(length >> 16);
    frame[2] = (char)(length >> 8);
    frame[3] = (char)length;
    frameLength = (size_t)length + 4;

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {0};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, socketPath, strlen(socketPath) + 1);
    if (fd < 0 || connect(fd, (const struct sockaddr*)&address, sizeof address) != 0) return -1;
    return fd;
}

/* The next line, without its line feed, or NULL at the end of input. */
static char* readLine(size_t* length) {
    for (;;) {
        char* newline = memchr(input + inputStart, '\n', inputEnd - inputStart);
        if (newline) {
            char* line = input + inputStart;
            *length = (size_t)(newline - line);
            inputStart = (size_t)(newline - input) + 1;
            return line;
        }
        if (inputStart > 0) {
            memmove(input, input + inputStart, inputEnd - inputStart);
            inputEnd -= inputStart;
            inputStart = 0;
        }
        if (inputEnd == sizeof input) return NULL;
        ssize_t n = read(0, input + inputEnd, sizeof input - inputEnd);
        if (n <= 0) return NULL;
        inputEnd += (size_t)n;
    }
}

static int readFully(int fd, char* into, size_t length) {
    while (length > 0) {
        ssize_t n = read(fd, into, length);
        if (n <= 0) return -1;
        into += n;
        length -= (size_t)n;
    }
    return 0;
}

int main(void) {
    int broker = -2;
    size_t length;
    char* line;
    while ((line = readLine(&length)) != NULL) {
        line[length] = 0;
        const char* id = strstr(line, "\"id\":");
        if (!id) continue;
        id += 5;
        const size_t idLength = strcspn(id, ",}");
        if (broker == -2) broker = connectToBroker();
        uint8_t header[4];
        if (broker < 0 || send(broker, frame, frameLength, MSG_NOSIGNAL) != (ssize_t)frameLength ||
            readFully(broker, (char*)header, 4) != 0) {
            return 1;
        }
        const size_t payload = (size_t)header[0] << 24 | (size_t)header[1] << 16 | (size_t)header[2] << 8 | header[3];
        if (payload > sizeof answer || readFully(broker, answer, payload) != 0) return 1;
        static const char open[] = "{\"jsonrpc\":\"2.0\",\"id\":";
        static const char result[] = ",\"result\":";
        static const char close[] = "}\n";
        struct iovec parts[] = {{(void*)open, sizeof open - 1},   {(void*)id, idLength},
                                {(void*)result, sizeof result - 1}, {answer, payload},
                                {(void*)close, sizeof close - 1}};
        const ssize_t total = (ssize_t)(sizeof open - 1 + idLength + sizeof result - 1 + payload + sizeof close - 1);
        if (writev(1, parts, 5) != total) return 1;
    }
    return 0;
}
