package com.nimbus.iot.vetra.test;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * The suite's messaging component: subscribes to its topic through the runtime's component
 * messaging and echoes every message it receives back to the same topic, prefixed with
 * "Republish: ". When an echo comes back through the cloud it logs "Republish received: " and
 * the echo, which is what the qualification test looks for in the component's log.
 *
 * <p>It reaches the runtime through the messaging client the runtime names in FLC_IPC_CLIENT
 * (with FLC_IPC_SOCKET and FLC_IPC_TOKEN inherited), so it runs on any Java from 8 on.
 */
public final class VetraMqttOrchestrator {
  static final String ECHO_PREFIX = "Republish: ";

  private VetraMqttOrchestrator() {}

  public static void main(String[] args) throws Exception {
    if (args.length != 1 || args[0].isEmpty()) {
      System.err.println("usage: java -jar VetraQualificationComponent.jar TOPIC");
      System.exit(2);
    }
    String client = System.getenv("FLC_IPC_CLIENT");
    if (client == null || client.isEmpty()) {
      System.err.println("FLC_IPC_CLIENT is not set: the runtime gives this component no messaging");
      System.exit(1);
    }
    String topic = args[0];
    Process subscription = new ProcessBuilder(Arrays.asList(client, "subscribe", topic))
        .redirectError(ProcessBuilder.Redirect.INHERIT)
        .start();
    Runtime.getRuntime().addShutdownHook(new Thread(subscription::destroy));
    log("Subscribed to topic " + topic);
    try (BufferedReader in = new BufferedReader(
        new InputStreamReader(subscription.getInputStream(), StandardCharsets.UTF_8))) {
      String message;
      while ((message = in.readLine()) != null) {
        handle(client, topic, message);
      }
    }
    int code = subscription.waitFor();
    // The runtime restarts a component that fails, which subscribes again.
    log("Subscription ended with exit code " + code);
    System.exit(1);
  }

  static void handle(String client, String topic, String message) throws IOException, InterruptedException {
    if (message.startsWith(ECHO_PREFIX)) {
      log("Republish received: " + message);
      return;
    }
    log("Received: " + message);
    String echo = ECHO_PREFIX + message;
    List<String> command = Arrays.asList(client, "publish", topic, echo);
    Process publish = new ProcessBuilder(command).redirectErrorStream(true)
        .redirectOutput(ProcessBuilder.Redirect.INHERIT).start();
    if (!publish.waitFor(30, TimeUnit.SECONDS)) {
      publish.destroyForcibly();
      log("Republish timed out: " + echo);
    } else if (publish.exitValue() != 0) {
      log("Republish failed with exit code " + publish.exitValue() + ": " + echo);
    } else {
      log("Republished: " + echo);
    }
  }

  private static void log(String line) {
    System.out.println(line);
    System.out.flush();
  }
}
