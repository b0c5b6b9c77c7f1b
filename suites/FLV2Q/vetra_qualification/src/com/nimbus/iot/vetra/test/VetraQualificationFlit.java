package com.nimbus.iot.vetra.test;

import java.util.Map;

/**
 * The suite's Flit function: the runtime calls handleRequest once per message on the function's
 * event source, and the qualification test looks for the line it prints in the function's log.
 */
public class VetraQualificationFlit {
  public void handleRequest(String event, Map<String, String> context) {
    String topic = context == null ? null : context.get("topic");
    System.out.println("VetraQualificationFlit received event: " + event
        + (topic == null ? "" : " (topic " + topic + ")"));
    System.out.flush();
  }
}
