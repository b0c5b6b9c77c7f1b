package fernleaf.standin.flit;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.util.Collections;
import java.util.HashMap;
import java.util.Map;

/**
 * One invocation of a Flit function's handler, started by the runtime's function host for each
 * message: java -cp flit-invoke.jar:CODE fernleaf.standin.flit.Invoke HANDLER TOPIC FUNCTION VERSION,
 * the message's payload on standard input.
 *
 * <p>HANDLER is "package.Class::method" ("package.Class" means its handleRequest). The method is
 * public, static or on an instance made with the public no-argument constructor, and takes the
 * payload as text: (String) or (String, Map&lt;String, String&gt;), the map holding "topic",
 * "functionName" and "functionVersion". Its result, when not null, is printed.
 */
public final class Invoke {
  private Invoke() {}

  public static void main(String[] args) throws Exception {
    if (args.length != 4) {
      System.err.println("usage: Invoke HANDLER TOPIC FUNCTION VERSION (payload on standard input)");
      System.exit(2);
    }
    String handler = args[0];
    String className = handler;
    String methodName = "handleRequest";
    int sep = handler.indexOf("::");
    if (sep >= 0) {
      className = handler.substring(0, sep);
      methodName = handler.substring(sep + 2);
    }
    String payload = new String(readAll(System.in), StandardCharsets.UTF_8);
    Map<String, String> context = new HashMap<>();
    context.put("topic", args[1]);
    context.put("functionName", args[2]);
    context.put("functionVersion", args[3]);

    Class<?> type;
    try {
      type = Class.forName(className);
    } catch (ClassNotFoundException e) {
      fail("handler class " + className + " is not in the function's code");
      return;
    }
    Method method = find(type, methodName, true);
    boolean withContext = method != null;
    if (method == null) method = find(type, methodName, false);
    if (method == null) {
      fail("handler " + handler + " has no public method " + methodName + "(String) or (String, Map)");
      return;
    }
    Object target = Modifier.isStatic(method.getModifiers()) ? null : type.getConstructor().newInstance();
    try {
      Object result = withContext
          ? method.invoke(target, payload, Collections.unmodifiableMap(context))
          : method.invoke(target, payload);
      if (result != null) System.out.println(result);
    } catch (InvocationTargetException e) {
      e.getCause().printStackTrace();
      System.exit(1);
    }
    System.out.flush();
  }

  private static Method find(Class<?> type, String name, boolean withContext) {
    try {
      return withContext ? type.getMethod(name, String.class, Map.class) : type.getMethod(name, String.class);
    } catch (NoSuchMethodException e) {
      return null;
    }
  }

  private static byte[] readAll(InputStream in) throws IOException {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] buf = new byte[8192];
    int n;
    while ((n = in.read(buf)) > 0) out.write(buf, 0, n);
    return out.toByteArray();
  }

  private static void fail(String message) {
    System.err.println(message);
    System.exit(1);
  }
}
