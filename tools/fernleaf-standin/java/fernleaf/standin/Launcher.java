package fernleaf.standin;

import java.io.File;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Entry point of Fernleaf.jar: starts the native runtime that ships beside this jar
 * (../bin/fernleaf-nucleus), hands it the system properties root, log.store and log.level and
 * the program arguments, and lives exactly as long as it does. A SIGTERM to the JVM reaches the
 * runtime through the shutdown hook, which waits until the runtime has stopped its components.
 */
public final class Launcher {
  private Launcher() {}

  public static void main(String[] args) throws Exception {
    Path jar = Paths.get(Launcher.class.getProtectionDomain().getCodeSource().getLocation().toURI());
    File nucleus = jar.getParent().getParent().resolve("bin").resolve("fernleaf-nucleus").toFile();
    if (!nucleus.isFile()) {
      System.err.println("the runtime program is missing: " + nucleus);
      System.exit(1);
    }
    // Some unzip tools drop the execute bit of archived files.
    if (!nucleus.canExecute() && !nucleus.setExecutable(true, false)) {
      System.err.println("the runtime program cannot be made executable: " + nucleus);
      System.exit(1);
    }

    List<String> command = new ArrayList<>();
    command.add(nucleus.getPath());
    addProperty(command, "root", "--root");
    addProperty(command, "log.store", "--log-store");
    addProperty(command, "log.level", "--log-level");
    command.add("--");
    command.addAll(Arrays.asList(args));

    Process runtime = new ProcessBuilder(command).inheritIO().start();
    Runtime.getRuntime().addShutdownHook(new Thread(() -> {
      if (runtime.isAlive()) {
        runtime.destroy();
        try {
          runtime.waitFor();
        } catch (InterruptedException e) {
          Thread.currentThread().interrupt();
        }
      }
    }));
    System.exit(runtime.waitFor());
  }

  private static void addProperty(List<String> command, String property, String option) {
    String value = System.getProperty(property);
    if (value != null && !value.isEmpty()) {
      command.add(option);
      command.add(value);
    }
  }
}
