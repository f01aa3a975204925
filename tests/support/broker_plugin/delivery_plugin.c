/*
 * Broker plugin for the push broker stand-in (Mosquitto plugin API version 5).
 *
 * - Authentication: a client may log in only with a device token/auth pair that the push
 *   REST stand-in registered (lines "token auth" in the credentials file, read afresh on
 *   every login), or with the one publisher account.
 * - Delivery: a message published to "push/<token>" is handed straight to the client whose
 *   id is <token>, without any subscription, the way the push service addresses devices.
 *
 * Options (mosquitto.conf):
 *   auth_opt_credentials_file <path>
 *   auth_opt_publisher_user <name>
 *   auth_opt_publisher_password <password>
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mosquitto.h>
#include <mosquitto_broker.h>
#include <mosquitto_plugin.h>

static mosquitto_plugin_id_t* plugin_id;
static char* credentials_file;
static char* publisher_user;
static char* publisher_password;

static int registered_pair(const char* username, const char* password)
{
    FILE* f;
    char line[1024];
    int found = 0;

    if (!credentials_file) return 0;
    f = fopen(credentials_file, "r");
    if (!f) return 0;
    while (!found && fgets(line, sizeof(line), f)) {
        char* space = strchr(line, ' ');
        char* end;
        if (!space) continue;
        *space = '\0';
        end = space + 1 + strcspn(space + 1, "\r\n");
        *end = '\0';
        found = strcmp(line, username) == 0 && strcmp(space + 1, password) == 0;
    }
    fclose(f);
    return found;
}

static int on_basic_auth(int event, void* event_data, void* userdata)
{
    struct mosquitto_evt_basic_auth* ed = event_data;
    (void)event;
    (void)userdata;
    if (!ed->username || !ed->password) return MOSQ_ERR_AUTH;
    if (publisher_user && publisher_password && strcmp(ed->username, publisher_user) == 0 &&
        strcmp(ed->password, publisher_password) == 0) {
        return MOSQ_ERR_SUCCESS;
    }
    return registered_pair(ed->username, ed->password) ? MOSQ_ERR_SUCCESS : MOSQ_ERR_AUTH;
}

static int on_acl_check(int event, void* event_data, void* userdata)
{
    (void)event;
    (void)event_data;
    (void)userdata;
    return MOSQ_ERR_SUCCESS;
}

static int on_message(int event, void* event_data, void* userdata)
{
    struct mosquitto_evt_message* ed = event_data;
    (void)event;
    (void)userdata;
    if (ed->topic && strncmp(ed->topic, "push/", 5) == 0 && ed->topic[5] != '\0') {
        mosquitto_broker_publish_copy(ed->topic + 5, ed->topic, (int)ed->payloadlen, ed->payload, ed->qos, false,
                                      NULL);
    }
    return MOSQ_ERR_SUCCESS;
}

int mosquitto_plugin_version(int supported_version_count, const int* supported_versions)
{
    for (int i = 0; i < supported_version_count; i++) {
        if (supported_versions[i] == 5) return 5;
    }
    return -1;
}

int mosquitto_plugin_init(mosquitto_plugin_id_t* identifier, void** userdata, struct mosquitto_opt* options,
                          int option_count)
{
    (void)userdata;
    plugin_id = identifier;
    for (int i = 0; i < option_count; i++) {
        if (strcmp(options[i].key, "credentials_file") == 0) credentials_file = strdup(options[i].value);
        if (strcmp(options[i].key, "publisher_user") == 0) publisher_user = strdup(options[i].value);
        if (strcmp(options[i].key, "publisher_password") == 0) publisher_password = strdup(options[i].value);
    }
    if (mosquitto_callback_register(plugin_id, MOSQ_EVT_BASIC_AUTH, on_basic_auth, NULL, NULL) ||
        mosquitto_callback_register(plugin_id, MOSQ_EVT_ACL_CHECK, on_acl_check, NULL, NULL) ||
        mosquitto_callback_register(plugin_id, MOSQ_EVT_MESSAGE, on_message, NULL, NULL)) {
        return MOSQ_ERR_UNKNOWN;
    }
    return MOSQ_ERR_SUCCESS;
}

int mosquitto_plugin_cleanup(void* userdata, struct mosquitto_opt* options, int option_count)
{
    (void)userdata;
    (void)options;
    (void)option_count;
    mosquitto_callback_unregister(plugin_id, MOSQ_EVT_BASIC_AUTH, on_basic_auth, NULL);
    mosquitto_callback_unregister(plugin_id, MOSQ_EVT_ACL_CHECK, on_acl_check, NULL);
    mosquitto_callback_unregister(plugin_id, MOSQ_EVT_MESSAGE, on_message, NULL);
    free(credentials_file);
    free(publisher_user);
    free(publisher_password);
    credentials_file = publisher_user = publisher_password = NULL;
    return MOSQ_ERR_SUCCESS;
}
