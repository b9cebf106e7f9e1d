/* net-client: reaches a q7servnt over TCP, reads its information, logs in
 * as its administrator and prints what it got.
 *
 *   net-client <server> <port> [password]
 *
 * <server> is a dotted IPv4 address or a host name; the password may also
 * come from the environment (Q7SERV_PASSWORD), so it need not show in `ps`.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "q7zepa32.h"

static int i16_at(const unsigned char *p, size_t at) { return (int16_t)(p[at] | (p[at + 1] << 8)); }

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: net-client <server> <port> [password]\n");
        return 2;
    }
    const char *server = argv[1];
    const char *password = argc > 3 ? argv[3] : getenv("Q7SERV_PASSWORD");

    /* TCP only, on the server's port. */
    q7daPrm(DAPRM_SET_NETBIOS, 0);
    q7daPrm(DAPRM_SET_LOCAL, 0);
    q7daPrm(DAPRM_SET_TCP_PORT, atoi(argv[2]));

    int h = q7netConnect(server);
    if (h < 0) {
        fprintf(stderr, "cannot connect to %s: %d\n", server, h);
        return 1;
    }
    printf("connected to %s, handle 0x%x\n", server, (unsigned)h);

    unsigned char status[64] = {0};
    int rc = q7netAdmServerInfo(server, 2, status);
    if (rc != 0) {
        fprintf(stderr, "server information: %d\n", rc);
        q7netDisConnect(h);
        return 1;
    }
    /* The status record: version word, flags, slots, clients, ... */
    printf("version %d.%02d  flags 0x%02x  client slots %d  connected %d\n", status[1], status[0],
           i16_at(status, 2), i16_at(status, 4), i16_at(status, 6));
    printf("transaction wait %d ticks  idle %d ticks  block size %d\n", i16_at(status, 24), i16_at(status, 26),
           i16_at(status, 28));

    char names[16 * 240 + 1] = {0};
    int clients = q7netAdmServerInfo(server, 3, names);
    for (int i = 0; i < clients; ++i) printf("client %d: %.15s\n", i, names + 16 * i);

    if (password != NULL) {
        int admin = q7_login(server, password);
        if (admin < 0) {
            printf("login refused: %d\n", admin);
        } else {
            printf("logged in as administrator\n");
            printf("logout: %d\n", q7_logout(admin));
        }
    }
    q7netDisConnect(h);
    return 0;
}
